// The deployment settings of this process held for a scope: a test points hosts and paths where
// it needs them, and every setting is put back as it was when the scope ends.
#pragma once

#include "config/deployment.h"

namespace kestrix::test {

class SavedDeployment {
 public:
  SavedDeployment() : saved_(deployment()) {}
  ~SavedDeployment() { deployment() = saved_; }
  SavedDeployment(const SavedDeployment&) = delete;
  SavedDeployment& operator=(const SavedDeployment&) = delete;

 private:
  DeploymentConfig saved_;
};

}  // namespace kestrix::test
