// The system's print spooler (CUPS): each job goes to a destination as one PDF document.
#pragma once

#include <string>

#include "ServeOutbox.h"

class Spooler : public JobDestination {
   public:
    // An empty name stands for the spooler's default destination, looked up again for every job.
    explicit Spooler(std::string destination) : destination_(std::move(destination)) {}
    Handover deliver(const FinishedJob& job) override;

   private:
    std::string destination_;
};
