// libFuzzer target: the administration messages on arbitrary bytes. Each
// input is judged as a message to the service and parsed as a status reply,
// with the rules checked against the verdicts, and then handed to the real
// dispatch of an mKIVMonitor (as one receive of at most 1000 bytes) against
// a port manager without ports whose KIV.ini lies in a temporary folder.
#include "AdminMessage.h"
#include "mKIVLinkMgr.h"
#include "mKIVMonitor.h"
#include "mKIVPortMgr.h"

#include <asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// The service's objects, made once: the link manager listens on a port the
// system chooses; the monitor has no connection, so replies go nowhere.
struct Service {
    Service()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiv-fuzz-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        folder = pattern;
        ini = folder + "/KIV.ini";
        // No [Upgrade] pass phrase: every upgrade request is refused.
        std::ofstream(ini) << "[Link]\nPORT=0\n[Listen]\nListenBase=0\n";
        portMgr = std::make_unique<mKIVPortMgr>(loop, ini);
        link = std::make_unique<mKIVLinkMgr>(loop, *portMgr, ini, [this] { ++quits; });
        monitor = std::make_unique<mKIVMonitor>(loop, *link, *portMgr);
    }
    ~Service()
    {
        monitor.reset();
        link.reset();
        portMgr.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    asio::io_context loop;
    std::string folder;
    std::string ini;
    std::unique_ptr<mKIVPortMgr> portMgr;
    std::unique_ptr<mKIVLinkMgr> link;
    std::unique_ptr<mKIVMonitor> monitor;
    int quits = 0;
};

void CheckRequest(std::span<const std::uint8_t> bytes)
{
    using Kind = AdminMessage::Kind;
    const AdminMessage::Request r = AdminMessage::Judge(bytes);
    const std::size_t n = bytes.size();
    const int type = n > 0 ? bytes[0] : -1;
    Check((r.kind == Kind::StatusRequest) == (n == 1 && type == 0x00));
    Check((r.kind == Kind::StopService) == (n == 1 && type == 0x06));
    Check((r.kind == Kind::ConfigurePort) == (n == 258 && type == 0x02));
    Check((r.kind == Kind::Upgrade) == (n >= 1 && n <= 1000 && type == 0x03));
    if (r.kind == Kind::Upgrade)
        Check(r.cipherText.data() == bytes.data() + 1 && r.cipherText.size() == n - 1);
    if (r.kind == Kind::ConfigurePort) {
        Check(r.row == bytes[1]);
        // Building the request again from what was read reads back the same.
        const auto again = AdminMessage::Judge(AdminMessage::BuildConfigureRequest(r.row, r.record));
        Check(again.kind == Kind::ConfigurePort && again.record.ToBytes() == r.record.ToBytes());
        Check(r.record.name().size() <= mKIVPortRecord::kNameMax && r.record.worker() == 0);
    }
}

void CheckReply(std::span<const std::uint8_t> bytes)
{
    AdminMessage::StatusReply parsed;
    const bool accepted = AdminMessage::ParseStatusReply(bytes, parsed);
    const std::size_t n = bytes.size();
    Check(accepted == (n >= 157 && (n - 157) % 256 == 0 && bytes[0] == 0x01));
    if (!accepted)
        return;
    Check(parsed.ports.size() == (n - 157) / 256);
    const std::vector<std::uint8_t> rebuilt = AdminMessage::BuildStatusReply(parsed.header, parsed.ports);
    Check(rebuilt.size() == n);
    AdminMessage::StatusReply again;
    Check(AdminMessage::ParseStatusReply(rebuilt, again));
    Check(AdminMessage::BuildStatusReply(again.header, again.ports) == rebuilt);
}

} // namespace

// The upgrade refusals of the dispatch say so on stderr, once per input;
// libFuzzer keeps its own reports when the target's stderr is closed.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0)
            return 0;
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    static char closeStderr[] = "-close_fd_mask=2";
    args.insert(args.begin() + 1, closeStderr);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Service service;
    const std::span<const std::uint8_t> bytes(data, size);
    CheckRequest(bytes);
    CheckReply(bytes);

    // One receive gives at most 1000 bytes.
    const std::size_t n = size < mKIVMonitor::kReceiveSize ? size : mKIVMonitor::kReceiveSize;
    const int quitsBefore = service.quits;
    service.monitor->HandleMessage(data, n);
    const bool stop = n == 1 && data[0] == 0x06;
    Check(service.quits == quitsBefore + (stop ? 1 : 0));
    Check(service.portMgr->PortCount() == 0);
    return 0;
}
