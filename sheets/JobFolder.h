// A folder of finished jobs: each job becomes one PDF file, named after the time the job ended
// (cards-20250301-193012.pdf; cards-20250301-193012-2.pdf for a second job in the same second).
// A file appears whole or not at all, and no file already there is ever replaced.
#pragma once

#include <string>

#include "ServeOutbox.h"

class JobFolder : public JobDestination {
   public:
    explicit JobFolder(std::string directory) : directory_(std::move(directory)) {}
    Handover deliver(const FinishedJob& job) override;

   private:
    std::string directory_;
};
