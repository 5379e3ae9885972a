// ChallengeName: the challenge label written in front of a domain, the one
// spelling of the record's owner that the statements and the probe share.
#include "base/challenge_label.h"

namespace tarnhook {

std::string ChallengeName(std::string_view domain) {
  std::string name(kChallengeLabel);
  name += domain;
  return name;
}

}  // namespace tarnhook
