// Records of a signed zone for the DNS unit tests: example.test. with one
// ECDSAP256SHA256 key (tag 30199, flags 257) that a DS names and that signs
// the DNSKEY set and the TXT record "v" at _acme-challenge.example.test. (TTL
// 1), valid from 1700000000 to 1800000000; a second key (tag 26990) that no
// DS names; signatures expired, not yet valid and by the second key; and
// the apex's SOA record with its own key (below). Record data in hex
// (testing::Hex). Made with dnspython; test code only.
#ifndef TARNHOOK_TESTING_SIGNED_ZONE_H_
#define TARNHOOK_TESTING_SIGNED_ZONE_H_

#include <cstdint>

namespace tarnhook::testing::signed_zone {

inline constexpr int64_t kNow = 1'750'000'000;
inline constexpr uint16_t kKeyTag = 30199, kOtherKeyTag = 26990;

inline constexpr const char* kDNSKEY =
    "0101030df9ebe464147cc102d92324d099d927c1a50e42d57a08a116ffec0a29819d8c6570baf7d1"
    "2888902a6a0c1d67add103123c859ab69bf8e9431c9384930d4b7eee";
inline constexpr const char* kDNSKEYSig =
    "00300d0200000e106b49d2006553f10075f7076578616d706c65047465737400ce37a36fed715fc0"
    "1d249af885455f690442b72c9634e60c23d114c9f65f15ddb96f284064391931ffc065e58278d515"
    "1d5d11d8209ac3a2ab6886bb1941c8ae";
inline constexpr const char* kOtherDNSKEY =
    "0101030dbdbeae1cdd57e6907a4f1ce48943670f7408498876eef0233708a45c0ee74275de01736e"
    "37525122fc810bd69be690eee6429ec06e2b5c5b50e4692ff82f4bd1";
inline constexpr const char* kOtherDNSKEYSig =
    "00300d0200000e106b49d2006553f100696e076578616d706c650474657374000d5fdf35d7d190a5"
    "5dc2bc0c5660c9d29264b7f61e7e223438c74556299f46cbe038522f2f0145f796b4c13825c01697"
    "73d72714bdb54bc4ad883dcd941c10cb";
inline constexpr const char* kTXT =
    "0176";
inline constexpr const char* kTXTSig =
    "00100d03000000016b49d2006553f10075f7076578616d706c650474657374002507e1f3f090c16b"
    "edbca56dc9bd7f9f9d49a557a69a5b1525c2d36cf774d7dd346eaac9654365712909a4204d1dc1e0"
    "87561fd2a198d487a0234288874318e0";
inline constexpr const char* kTXTSigExpired =
    "00100d0300000001625900805f5e100075f7076578616d706c65047465737400672d8a26be21e8f2"
    "5c7851010c4c083df168b3c3d475690c1d3f09b4631aa0be2e01da01391d968590daec1b38486190"
    "1d8430f75faf17dff60a6f4de7582351";
inline constexpr const char* kTXTSigFuture =
    "00100d03000000016b49d20068e7780075f7076578616d706c65047465737400ed61a0163708bfd0"
    "c8bc55cc3839f44f984971cbe608913c8636e30b54600bde65ac1f91dedc48cadf3c78952a68ff61"
    "80250e13492509ecfdaf3bf942ff1587";
inline constexpr const char* kTXTSigOtherKey =
    "00100d03000000016b49d2006553f100696e076578616d706c65047465737400ebbcdaf3facfa655"
    "58f12713d7471bc5ff36ea75346bc9bd7b995098e499cb999e66acccfb538c18d721cc0bb547711e"
    "34da6c353f4d03f9faba33e19561b7da";
inline constexpr const char* kDS =
    "75f70d029a775be4d6ae54ac9401d452cdabf163945bb608ffc61a6cd8f48e0ae0b77bf3";

// The zone apex as a check of the zone sees it: a third key (tag 64790,
// ECDSAP256SHA256, flags 257) that kApexDS names and that signs its own
// DNSKEY set (valid from 1700000000 to 1800000000) and the SOA record
// "ns1.example.test. hostmaster.example.test. 1 3600 600 86400 1" (TTL
// 3600) twice: until 1800000000, and until 1750100000 (a day after kNow).
inline constexpr uint16_t kApexKeyTag = 64790;
inline constexpr const char* kApexDNSKEY =
    "0101030d0f067606f92afb93efb87990aecf9b2ddb300a320a2967a6f57ffec016e142f9b1fdf5186f"
    "45df6312c2f854493f7108b5dc6bd89ff1fb833d60c02a1cf993db";
inline constexpr const char* kApexDNSKEYSig =
    "00300d0200000e106b49d2006553f100fd16076578616d706c65047465737400df7afb1afbd033a916"
    "12d8c5804e2a210064264d9ca4e1807c79b89885b060a6528a7db9ebc6a841c581198c36f8378a874b"
    "075f332620f16ac3bb6f1f896f11";
inline constexpr const char* kApexDS =
    "fd160d02a931bc4bc4e7bedeeb7ea1e402420e2b980be5dbae786613e2fd3d2f3c1c021f";
inline constexpr const char* kSOA =
    "036e7331076578616d706c650474657374000a686f73746d6173746572076578616d706c6504746573"
    "74000000000100000e10000002580001518000000001";
inline constexpr const char* kSOASig =
    "00060d0200000e106b49d2006553f100fd16076578616d706c65047465737400e6961ce9b7b220f091"
    "301a1a5a70985fdd11f0022e75bd59121e8e8dc15a8b398e6ad230a3724bde061d9d2794cca9454381"
    "77cab8ff0f3172c88b3e9f4618fb";
inline constexpr const char* kSOASigSoon =
    "00060d0200000e10685068206553f100fd16076578616d706c65047465737400c76906e4d29cc63630"
    "93757dc219ec2193a38102848786339bc2aceb09e1e5b693af298bf13987bdf904f604bf87a8fe68ac"
    "1d340e259d4e81cc7d1ee6e291e0";

}  // namespace tarnhook::testing::signed_zone

#endif  // TARNHOOK_TESTING_SIGNED_ZONE_H_
