// A folder of finished jobs: each job becomes one PDF file, named after the time the job ended
// (cards-20250301-193012.pdf; cards-20250301-193012-2.pdf for a second job in the same second).
// A file appears whole or not at all, and no file already there is ever replaced.
#pragma once

#include <string>

#include "JobDestination.h"

class JobFolder : public JobDestination {
   public:
    // Gives the file `from` the name `to` unless `to` is there already, as renameat2 with
    // RENAME_NOREPLACE does; 0 or -1 with errno.
    using Rename = int (*)(const char* from, const char* to);
    static int renameNoReplace(const char* from, const char* to);

    explicit JobFolder(std::string directory, Rename rename = renameNoReplace)
        : directory_(std::move(directory)), rename_(rename) {}
    Handover deliver(const FinishedJob& job) override;

   private:
    std::string directory_;
    Rename rename_;
};
