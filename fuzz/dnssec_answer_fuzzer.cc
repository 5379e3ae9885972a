// Fuzz target of the DNSSEC records and of the probe's judgement of a served
// value in a signed zone (testing/signed_zone.h: its zone and DS). The input
// is a two-byte big-endian length L, then an answer to the DNSKEY query of L
// bytes, then an answer to the TXT query. Every record decodes or fails
// cleanly; the key set is trusted or not, the first answer record of the
// TXT answer judged, the answer classified as the probe would; and every
// reason line is one line, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "dns/chain.h"
#include "dns/dnssec_records.h"
#include "dns/message.h"
#include "dns/probe_failure.h"
#include "testing/signed_zone.h"

namespace {

namespace dns = tarnhook::dns;

std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

void MustBeOneLine(const std::string& line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
}

void DecodeEvery(const dns::Message& m) {
  for (const auto* section : {&m.answers, &m.authority}) {
    for (const dns::ResourceRecord& rr : *section) {
      switch (rr.type) {
        case dns::kTypeDNSKEY: (void)dns::DecodeDNSKEY(rr.rdata); break;
        case dns::kTypeDS: (void)dns::DecodeDS(rr.rdata); break;
        case dns::kTypeRRSIG: (void)dns::DecodeRRSIG(rr.rdata); break;
        case dns::kTypeNSEC: (void)dns::DecodeNSEC(rr.rdata); break;
        case dns::kTypeNSEC3: (void)dns::DecodeNSEC3(rr.rdata); break;
        default: break;
      }
    }
  }
}

void Report(dns::ProbeFailure f) {
  f.qname = "_acme-challenge.example.test.";
  f.address = "192.0.2.1";
  MustBeOneLine(dns::FailureLine(f, "example.test", "ns1.example.test."));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t keys_size = static_cast<size_t>(data[0] << 8 | data[1]);
  if (keys_size > size - 2) return 0;
  const std::string_view keys_wire(reinterpret_cast<const char*>(data) + 2, keys_size);
  const std::string_view txt_wire(reinterpret_cast<const char*>(data) + 2 + keys_size,
                                  size - 2 - keys_size);
  static const dns::DSSet kDS{"example.test.", "test.",
                              {*dns::DecodeDS(FromHex(tarnhook::testing::signed_zone::kDS))}};
  const int64_t now = tarnhook::testing::signed_zone::kNow;

  dns::TrustedKeys keys;
  if (auto keys_answer = dns::DecodeMessage(keys_wire)) {
    DecodeEvery(*keys_answer);
    auto trusted = dns::TrustKeys(*keys_answer, kDS, now);
    if (auto* why = std::get_if<dns::ProbeFailure>(&trusted)) {
      Report(*why);
      // Judge with whatever keys there are, so that the judgement is reached.
      for (const auto& rr : keys_answer->answers) {
        if (auto key = dns::DecodeDNSKEY(rr.rdata)) keys.keys.push_back(*key);
      }
    } else {
      keys = std::get<dns::TrustedKeys>(trusted);
    }
  }
  auto txt_answer = dns::DecodeMessage(txt_wire);
  if (!txt_answer) return 0;
  DecodeEvery(*txt_answer);
  if (!txt_answer->answers.empty()) {
    Report(dns::JudgeServed(*txt_answer, txt_answer->answers.front(), keys, kDS, now));
  }
  dns::ExchangeResult counted;
  counted.response = *txt_answer;
  counted.responder = "192.0.2.1";
  Report(dns::ClassifyExchange(counted, false, "_acme-challenge.example.test."));
  return 0;
}
