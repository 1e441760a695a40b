// The system printer device: which device of its list it opens, with real FIFOs and files in a
// fresh directory standing for the devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "printer/PrinterDevice.h"

namespace {

// A FIFO with a reader is a printer a spooler reads; a regular file is no printer at all.
enum class Node { Missing, Fifo, FifoWithoutReader, RegularFile };

struct ListCase {
    const char* name;
    std::vector<Node> devices;
    int chosen;  // the index of the device that takes the bytes, or -1: the open fails
};
void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

// The devices of a list, made in a fresh directory.
class DeviceList : public testing::TestWithParam<ListCase> {
   protected:
    void SetUp() override {
        char pattern[] = "/tmp/callora-devices-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const int fd : readers_) ::close(fd);
        for (const std::string& path : paths_) ::unlink(path.c_str());
        ::rmdir(dir_.c_str());
    }
    // The paths of `nodes`, each made as the node says.
    std::vector<std::string> make(const std::vector<Node>& nodes) {
        std::vector<std::string> paths;
        for (const Node node : nodes) {
            paths.push_back(dir_ + "/device" + std::to_string(paths.size()));
            if (node == Node::RegularFile) std::ofstream(paths.back()).flush();
            if (node == Node::Fifo || node == Node::FifoWithoutReader) {
                EXPECT_EQ(mkfifo(paths.back().c_str(), 0600), 0);
            }
            readers_.push_back(node == Node::Fifo ? ::open(paths.back().c_str(), O_RDONLY | O_NONBLOCK) : -1);
        }
        paths_ = paths;
        return paths;
    }
    // What has come through device `i`: the bytes its reader finds, or the regular file's contents.
    std::string contents(std::size_t i) const {
        if (readers_[i] < 0) {
            std::ifstream in(paths_[i]);
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        }
        std::string bytes;
        char buffer[256];
        for (ssize_t n; (n = ::read(readers_[i], buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<std::size_t>(n));
        return bytes;
    }

    std::string dir_;
    std::vector<std::string> paths_;
    std::vector<int> readers_;
};

TEST_P(DeviceList, TheFirstDeviceThatExistsIsOpened) {
    const ListCase& c = GetParam();
    const std::vector<std::string> paths = make(c.devices);
    SystemPrinterDevice device(paths);
    const int opened = device.open();
    if (c.chosen < 0) {
        EXPECT_NE(opened, 0);
    } else {
        ASSERT_EQ(opened, 0);
        EXPECT_EQ(device.write("cards\r\n"), 0);
    }
    device.close();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        struct stat info {};
        const bool exists = ::stat(paths[i].c_str(), &info) == 0;
        EXPECT_EQ(exists, c.devices[i] != Node::Missing) << "device " << i << ": nothing is created";
        if (c.devices[i] == Node::Fifo || c.devices[i] == Node::RegularFile) {
            EXPECT_EQ(contents(i), static_cast<int>(i) == c.chosen ? "cards\r\n" : "") << "device " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceList,
    testing::Values(ListCase{"FirstOfTwo", {Node::Fifo, Node::Fifo}, 0},
                    ListCase{"LaterWhenTheEarlierAreMissing", {Node::Missing, Node::Missing, Node::Fifo}, 2},
                    ListCase{"OneDevice", {Node::Fifo}, 0},
                    ListCase{"NoneThere", {Node::Missing, Node::Missing, Node::Missing}, -1},
                    // A device that is there but cannot be opened is the printer all the same.
                    ListCase{"FirstThereCannotBeOpened", {Node::FifoWithoutReader, Node::Fifo}, -1},
                    // A regular file in the printer's place takes nothing, and the next is not tried.
                    ListCase{"ARegularFileIsNoPrinter", {Node::RegularFile, Node::Fifo}, -1}),
    [](const testing::TestParamInfo<ListCase>& test) { return std::string(test.param.name); });

}  // namespace
