#include "base/challenge_label.h"

namespace tarnhook {

std::string ChallengeName(std::string_view domain) {
  std::string name(kChallengeLabel);
  name += domain;
  return name;
}

}  // namespace tarnhook
