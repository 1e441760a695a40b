// The system printer device: which device of its list it opens, with real files and FIFOs in a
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

enum class Node { Missing, File, FifoWithoutReader };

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
        for (const std::string& path : paths_) ::unlink(path.c_str());
        ::rmdir(dir_.c_str());
    }
    // The paths of `nodes`, each made as the node says.
    std::vector<std::string> make(const std::vector<Node>& nodes) {
        std::vector<std::string> paths;
        for (const Node node : nodes) {
            paths.push_back(dir_ + "/device" + std::to_string(paths.size()));
            if (node == Node::File) std::ofstream(paths.back()).flush();
            if (node == Node::FifoWithoutReader) {
                EXPECT_EQ(mkfifo(paths.back().c_str(), 0600), 0);
            }
        }
        paths_ = paths;
        return paths;
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
    std::vector<std::string> paths_;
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
        if (c.devices[i] == Node::File) {
            EXPECT_EQ(contents(paths[i]), static_cast<int>(i) == c.chosen ? "cards\r\n" : "")
                << "device " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceList,
    testing::Values(ListCase{"FirstOfTwo", {Node::File, Node::File}, 0},
                    ListCase{"LaterWhenTheEarlierAreMissing", {Node::Missing, Node::Missing, Node::File}, 2},
                    ListCase{"OneDevice", {Node::File}, 0},
                    ListCase{"NoneThere", {Node::Missing, Node::Missing, Node::Missing}, -1},
                    // A device that is there but cannot be opened is the printer all the same.
                    ListCase{"FirstThereCannotBeOpened", {Node::FifoWithoutReader, Node::File}, -1}),
    [](const testing::TestParamInfo<ListCase>& test) { return std::string(test.param.name); });

}  // namespace
