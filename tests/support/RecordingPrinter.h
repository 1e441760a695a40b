// A printer device for tests: it keeps every byte it takes, counts opens and closes, and can be
// told to fail the way a real printer does.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "printer/PrinterDevice.h"

class RecordingPrinter : public PrinterDevice {
   public:
    // What the device is told to do wrong.
    int openError = 0;                  // errno of a failing open
    int takeError = 0;                  // errno of a failing take
    std::optional<std::size_t> failAt;  // the write fails once this many bytes are taken
    int writeError = 0;                 // errno of that failure
    std::optional<int> statusLines;     // what status() reports
    // Called at every write, before the bytes are taken.
    std::function<void()> onWrite;

    int open() override {
        ++opens_;
        return openError;
    }
    int take() override {
        ++takes_;
        taken_ = takeError == 0;
        return takeError;
    }
    void release() override {
        ++releases_;
        taken_ = false;
    }
    int write(std::string_view bytes) override {
        if (onWrite) onWrite();
        ++writes_;
        if (!taken_) ++writesNotTaken_;
        if (failAt && bytes_.size() + bytes.size() > *failAt) {
            bytes_.append(bytes.substr(0, *failAt - bytes_.size()));
            return writeError;
        }
        bytes_.append(bytes);
        return 0;
    }
    void close() override {
        ++closes_;
        taken_ = false;
    }
    std::optional<int> status() override { return statusLines; }

    const std::string& bytes() const { return bytes_; }
    // Forgets the bytes taken so far (a long run checks each printing run and then drops it).
    void clearBytes() { bytes_.clear(); }
    int opens() const { return opens_; }
    int closes() const { return closes_; }
    int writes() const { return writes_; }
    int takes() const { return takes_; }
    int releases() const { return releases_; }
    // Writes made while the device was not taken for a printing run.
    int writesNotTaken() const { return writesNotTaken_; }

   private:
    std::string bytes_;
    int opens_ = 0;
    int closes_ = 0;
    int writes_ = 0;
    int takes_ = 0;
    int releases_ = 0;
    int writesNotTaken_ = 0;
    bool taken_ = false;
};
