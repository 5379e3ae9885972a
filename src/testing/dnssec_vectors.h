// Published DNSSEC signature examples, one per algorithm, for the tests and
// the benchmark of the signature checks: RFC 5702 (RSASHA256, RSASHA512),
// RFC 6605 (ECDSAP256SHA256; ECDSAP384SHA384 with its private key), RFC 8080
// (ED25519; ED448 with its private key), and RSASHA1 with a key of our own.
// Record data in hex (testing::Hex). Test and benchmark code only.
#ifndef TARNHOOK_TESTING_DNSSEC_VECTORS_H_
#define TARNHOOK_TESTING_DNSSEC_VECTORS_H_

#include <vector>

namespace tarnhook::testing::dnssec_vectors {

struct Vector {
  const char* label;
  const char* owner;
  const char* dnskey;  // record data, hex
  const char* rrsig;
  std::vector<const char*> rdatas;
};

// Generated from the RFCs' presentation forms. The ECDSAP384SHA384 signature
// is made anew with RFC 6605's private key (ECDSA signatures are random);
// RFC 8080's ED448 example names key tag 9712 where its key's tag is 9713,
// so that signature is made anew with its private key, over the right tag
// (EdDSA signatures are deterministic).
inline const Vector kVectors[] = {
    {"5702-256", "www.example.net.",
     "0100030803010001c15c1ac6b1c5d822bae1a60a45489b2e21f7d0aa4fb8f0637a5ec4f19c9d416d"
     "476161dfa069a27730b6467870082dbdde10b3c3e4c54769ea9fc395498e6dd9",
     "0001080300000e1070dbd880386d43802349076578616d706c65036e65740091108e1fabbb974406"
     "cbdaa90bd975b0b9dc25c38a14b27b1a18943a26eee2d798a79544f519dcae24a164dcfce66c2532"
     "034469c1582bf94fb4f89560fe1bc2",
     {"c000025b"}},
    {"5702-512", "www.example.net.",
     "0100030a03010001d1e8353396f9eb7ce8ab89396443a75a6776fc1be98f379d25575f22c0dc32eb"
     "a1139490de97d0eea99d69e3250ba35ff03286a143c63d77b4e9c3f6eff591383b715eab92532b64"
     "3b49090e4f0a5fc3ed034fb2056c32ed49d90f20a4ca73b4d14ba4f073d5b5978c3b5a47b6500656"
     "773c5635d994d29dca2b7df7069a138b",
     "00010a0300000e1070dbd880386d43800e9c076578616d706c65036e657400b6c6f8c278d15039c1"
     "d41522fade933135d38635671be782916aa3bef8e1cd02f5774611a0e7b409bc6b54361dd310edb2"
     "e25169e530d5ea7de0fcc45b3af48866206415a6ff3a6afbd7ceb9a8182517c3a9f45e281cccc1e3"
     "8b0e235af223f983dbcc869bafe8e3e5be95f09bd49af595c86cd9753011a4d1fb613e0c5d0cbc",
     {"c000025b"}},
    {"6605-256", "www.example.net.",
     "0101030d1a88c88615d437fbb8bf9e1942a1929f28562706ae6c2bd399e7b1bfb6d1e9e75b92b4aa"
     "42917ae1c61b701ef035c3fe7be3009cbafe5a2f71316c902dcf0d00",
     "00010d0300000e104c88b1374c63c737d960076578616d706c65036e657400ab1eb02d8aa687e97d"
     "a0229337aa8873e6f0eb26be289f28333d183f5d3b7a95c0c869adfb748daee3c5286eed6682c12e"
     "5533186baced9c26c167a9ebae950b",
     {"c0000201"}},
    {"8080-1", "example.com.",
     "0101030f974d96a22d224bc01adb915091477d44ccd91c9a41a11430010117d52c59240e",
     "000f0f0200000e1055d4fc6055b94ce00e1d076578616d706c6503636f6d00a0bf64ac9ba7ef17c1"
     "38859c1878bb99a839fe1759aca5b0d798cf1ab1e98d079102f4ddb3368f0fe40bb377f1f00e0cdd"
     "edb799167d56b6e932783072ba8d02",
     {"000a046d61696c076578616d706c6503636f6d00"}},
    {"8080-2", "example.com.",
     "0101030fccf9d9fd0c047bb4bc0b948fcf639f4b9451e34013936feb62713dc472048a3b",
     "000f0f0200000e1055d4fc6055b94ce08991076578616d706c6503636f6d00cd74346e4620413105"
     "c9f2f28bd428898e83f19758a38c32521562a1865715d4f8d7440f4484d04aa2529f34284a6e69a0"
     "9ee00fb0104743bb2ae239936a5c06",
     {"000a046d61696c076578616d706c6503636f6d00"}},
    {"6605-384 (RFC key, signed anew)", "www.example.net.",
     "0101030ec4a61a36159d18e7c9fa73eb2fcfdaae4c1fd8463730327e484aca8af0554ae9b5c3f7a0"
     "b17bd2003b4d261c9e9b94423a9810e8af17d43452124adb610f8e07ebfcfee5f8e4d07063cae9eb"
     "917a1a5babf08fe695536017a5bfa93237ee6e34",
     "00010e0300000e104c87b7c94c63c6392a13076578616d706c65036e6574005eb076d428a3f510a4"
     "b08b472d57dabd84e2cd417dc5d6b542a1c5ae7a9eefb2ca6e26415e4e40d42902fb8d89bb6c3a2c"
     "9d3b1a6fd6dee3786acb549e436b1ca8c18e1cf1c322d68e70a4a616deb1a4126cd98c3afd5b1b94"
     "0b9fa37ed8c5bf",
     {"c0000201"}},
    {"8080-448 (RFC key)", "example.com.",
     "01010310de481139a0e3ae1d07da2ba2c5606b73c8361290412c2746cc79a7f86d8ca533e1a63fce"
     "8815471d27cfa1dc751586147092a6d4c0e926d200",
     "000f100200000e1055d4fc6055b94ce025f1076578616d706c6503636f6d00ddc3c01e49a59f1703"
     "1ccca0eef142df89746e5061b86d6aa702e68c89c8f30d42301dbd164100209500d1a9b15a77649a"
     "7059e922a2c19480c4620b9ff341b4e5dfb74f868fb152bce2b113fd3bfb8450bc4e7cd4ddc08ff2"
     "6d2326a261576762dc8c59b48dc86118db6d7758ab09970100",
     {"000a046d61696c076578616d706c6503636f6d00"}},
    {"RSASHA1 (own key)", "www.example.net.",
     "0100030503010001b4cf2bb6afd5c42954b0c241393810e5b4ac942b991f0a8f44b9cc732c5d19ec"
     "a923e787672e34b6ec0746943b74bdf9bc1806398c3cb0f310c10a39383f6f9f323ce2a232dea224"
     "f372d3e0c0c64a8d86600f6e5dd5b3079f01be2dc26f9a975c4414cf28dc744e644169631664444e"
     "e88fd1e0b61983b5f1ba723c6e23c6df",
     "0001050300000e10713fb3003b9aca00fcc9076578616d706c65036e657400032d0313b28e11e1ed"
     "c73f5625233fb878c5a62d288059400a8f330e1d3f518455e1c2a505f08cbbc49b55046888b84ace"
     "42e655dfbeff947955a2d6931d317886fccf42b3fd2c890e0b57f346d9f62d3b1b3bb9970f30c4a6"
     "959c99c7f4dc06ac60f5649b1cb8a2f32791a79325666a7c7be04fd9d31a6dede42cb38463b4cf",
     {"c000025b"}},
};

}  // namespace tarnhook::testing::dnssec_vectors

#endif  // TARNHOOK_TESTING_DNSSEC_VECTORS_H_
