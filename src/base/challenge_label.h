// The challenge label and the challenge name it forms with a domain: the owner
// of the TXT record that the API statements create and the probe asks for.
#ifndef TARNHOOK_BASE_CHALLENGE_LABEL_H_
#define TARNHOOK_BASE_CHALLENGE_LABEL_H_

#include <string>
#include <string_view>

namespace tarnhook {

// The 16 bytes of the label, trailing dot included.
inline constexpr std::string_view kChallengeLabel = "_acme-challenge.";

// "_acme-challenge." followed by `domain` exactly as given.
std::string ChallengeName(std::string_view domain);

}  // namespace tarnhook

#endif  // TARNHOOK_BASE_CHALLENGE_LABEL_H_
