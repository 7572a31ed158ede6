// libFuzzer target: the datagrams of the UDP port and the heartbeat on
// arbitrary bytes. Each input is judged by the parser with its rules checked
// against the verdict and rebuilt by the builders, and then handed to the
// real responder (as one datagram of at most 2048 bytes, from a loopback
// socket of the target) against a port manager whose list holds COM1,
// enabled, and COM2, disabled; neither device exists, so the serial objects
// keep the line settings without a line. Checked: a reply comes exactly for
// the version query and carries the version; COM1's settings follow the
// line commands for COM1; COM2's never change; nothing ends the service.
#include "FileVersion.h"
#include "SerialPortSource.h"
#include "UdpDatagram.h"
#include "mComPortList.h"
#include "mKIVLinkMgr.h"
#include "mKIVPortMgr.h"
#include "mKIVUDPMgr.h"
#include "mSerial.h"

#include <asio/io_context.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = UdpDatagram::Kind;

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

class FixedPorts : public SerialPortSource {
public:
    std::vector<Candidate> Enumerate() override
    {
        return {{"COM1", "COM1", "/nonexistent/kiv-fuzz/COM1", true},
                {"COM2", "COM2", "/nonexistent/kiv-fuzz/COM2", true}};
    }
};

// A loopback UDP socket that plays the sender and collects the replies.
class Sender {
public:
    Sender()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        Check(fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0);
        endpoint_ = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), ntohs(a.sin_port));
    }
    ~Sender() { ::close(fd_); }

    const asio::ip::udp::endpoint& Endpoint() const { return endpoint_; }

    // Every datagram waiting now; a loopback send is delivered at once.
    std::vector<Bytes> Replies() const
    {
        std::vector<Bytes> out;
        Bytes buffer(4096);
        for (;;) {
            const ssize_t r = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (r < 0)
                return out;
            out.emplace_back(buffer.begin(), buffer.begin() + r);
        }
    }

private:
    int fd_ = -1;
    asio::ip::udp::endpoint endpoint_;
};

// The service's objects, made once. The link manager and the responder
// listen on ports the system chooses; the loop is never run, so the
// responder only handles what the target hands it.
struct Service {
    Service()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiv-fuzz-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        folder = pattern;
        ini = folder + "/KIV.ini";
        // No [Upgrade] pass phrase: every upgrade request is refused.
        std::ofstream(ini) << "[UDP]\nPORT=0\n[Link]\nPORT=0\n[Listen]\nListenBase=0\n"
                              "[Serial Port]\nCOM1=9600,8,N,1,0,0,0,0\n";
        portMgr = std::make_unique<mKIVPortMgr>(loop, ini,
                                                std::make_unique<mComPortList>("", std::make_unique<FixedPorts>()));
        portMgr->Tick();
        link = std::make_unique<mKIVLinkMgr>(loop, *portMgr, ini, [this] { ++quits; });
        udp = std::make_unique<mKIVUDPMgr>(loop, *portMgr, *link, ini);
        Check(Settings("COM1", com1) && Settings("COM2", com2));
    }
    ~Service()
    {
        udp.reset();
        link.reset();
        portMgr.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    bool Settings(const std::string& name, mSerialSettings& out) const
    {
        mSerial* serial = nullptr;
        mKIVPortRecord record;
        if (!portMgr->FindPort(name, serial, record))
            return false;
        out = serial->GetSettings();
        return true;
    }

    asio::io_context loop;
    std::string folder;
    std::string ini;
    std::unique_ptr<mKIVPortMgr> portMgr;
    std::unique_ptr<mKIVLinkMgr> link;
    std::unique_ptr<mKIVUDPMgr> udp;
    Sender sender;
    std::string version = GetOwnVersionText();
    mSerialSettings com1; // what COM1 must hold
    mSerialSettings com2; // what COM2 holds from the start
    int quits = 0;
};

bool IsSwitch(Kind kind)
{
    return kind == Kind::SetRts || kind == Kind::SetDtr || kind == Kind::SetCtsFlow;
}

bool IsPortCommand(Kind kind)
{
    return kind == Kind::WriteData || kind == Kind::SetBaud || IsSwitch(kind);
}

void CheckVerdict(std::span<const std::uint8_t> b, const UdpDatagram& d)
{
    const std::size_t n = b.size();
    const bool framed = n >= 3 && b[0] == UdpDatagram::kStx && b[2] == UdpDatagram::kEtx;
    const int command = n >= 2 ? b[1] : -1;
    const bool digit = n >= 5 && b[4] >= '0' && b[4] <= '9';
    Check((d.kind == Kind::WriteData) == (framed && command == '$' && n >= 4));
    Check((d.kind == Kind::SetRts) == (framed && command == '(' && n == 5));
    Check((d.kind == Kind::SetDtr) == (framed && command == ')' && n == 5));
    Check((d.kind == Kind::SetCtsFlow) == (framed && command == '*' && n == 5));
    Check((d.kind == Kind::SetBaud) == (framed && command == '2' && n == 5 && digit));
    Check((d.kind == Kind::VersionQuery) == (framed && command == '<'));
    Check((d.kind == Kind::Upgrade) == (framed && command == '='));

    if (IsPortCommand(d.kind))
        Check(d.comNumber == int{b[3]} - 64 && d.comNumber >= -64 && d.comNumber <= 191);
    if (IsSwitch(d.kind))
        Check(d.on == (b[4] != '0'));
    if (d.kind == Kind::SetBaud)
        Check(d.baud == UdpDatagram::kBaudDigits[b[4] - '0']);
    if (d.kind == Kind::WriteData)
        Check(d.payload.data() == b.data() + 4 && d.payload.size() == n - 4);
    else if (d.kind == Kind::Upgrade)
        Check(d.payload.data() == b.data() + 3 && d.payload.size() == n - 3);
    else
        Check(d.payload.empty());
}

void CheckBuilders(std::span<const std::uint8_t> b, const UdpDatagram& d)
{
    const Bytes bytes(b.begin(), b.end());
    switch (d.kind) {
    case Kind::WriteData:
        Check(UdpDatagram::BuildWrite(d.comNumber, d.payload) == bytes);
        break;
    case Kind::SetBaud:
        Check(UdpDatagram::BuildBaud(d.comNumber, d.baud) == bytes);
        break;
    case Kind::SetRts:
    case Kind::SetDtr:
    case Kind::SetCtsFlow: {
        const auto build = d.kind == Kind::SetRts   ? &UdpDatagram::BuildRts
                           : d.kind == Kind::SetDtr ? &UdpDatagram::BuildDtr
                                                    : &UdpDatagram::BuildCtsFlow;
        const Bytes again = build(d.comNumber, d.on);
        const UdpDatagram back = UdpDatagram::Parse(again);
        Check(back.kind == d.kind && back.comNumber == d.comNumber && back.on == d.on);
        break;
    }
    case Kind::Upgrade:
        Check(UdpDatagram::BuildUpgrade(d.payload) == bytes);
        break;
    case Kind::VersionQuery:
        Check(UdpDatagram::Parse(UdpDatagram::BuildVersionQuery()).kind == Kind::VersionQuery);
        break;
    case Kind::Dropped:
        break;
    }

    // The same bytes read as the service's replies.
    const auto text = UdpDatagram::ParseVersionReply(b);
    Check(text.has_value() == (b.size() >= 3 && b[0] == 0x02 && b[1] == '<' && b[2] == 0x03));
    if (text)
        Check(UdpDatagram::BuildVersionReply(*text) == bytes);
    const auto linkPort = UdpDatagram::ParseHeartbeat(b);
    Check(linkPort.has_value() == (b.size() == 5 && b[0] == 0x07));
    if (linkPort)
        Check(UdpDatagram::BuildHeartbeat(*linkPort) == bytes);
}

// COM1's settings after a command the responder carries out.
mSerialSettings Apply(const mSerialSettings& s, const UdpDatagram& d)
{
    std::int32_t baud = s.baud(), rts = s.rts(), dtr = s.dtr(), ctsFlow = s.ctsFlow();
    switch (d.kind) {
    case Kind::SetBaud: baud = d.baud; break;
    case Kind::SetRts: rts = d.on ? 1 : 0; break;
    case Kind::SetDtr: dtr = d.on ? 1 : 0; break;
    case Kind::SetCtsFlow: ctsFlow = d.on ? 1 : 0; break;
    default: break;
    }
    return mSerialSettings(baud, s.dataBits(), s.parity(), s.stopBits(), rts, dtr, ctsFlow, s.dsrFlow());
}

} // namespace

// The upgrade refusals say so on stderr, once per input; libFuzzer keeps
// its own reports when the target's stderr is closed.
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
    const UdpDatagram verdict = UdpDatagram::Parse(bytes);
    CheckVerdict(bytes, verdict);
    CheckBuilders(bytes, verdict);

    // A longer datagram is never handed over: the receive drops it.
    if (size > mKIVUDPMgr::kMaxDatagram)
        return 0;
    service.udp->HandleDatagram(data, size, service.sender.Endpoint());

    const std::vector<Bytes> replies = service.sender.Replies();
    if (verdict.kind == Kind::VersionQuery)
        Check(replies.size() == 1 && replies[0] == UdpDatagram::BuildVersionReply(service.version));
    else
        Check(replies.empty());

    if (IsPortCommand(verdict.kind) && verdict.comNumber == 1)
        service.com1 = Apply(service.com1, verdict);
    mSerialSettings com1, com2;
    Check(service.Settings("COM1", com1) && service.Settings("COM2", com2));
    Check(com1.Equals(service.com1));
    Check(com2.Equals(service.com2));
    Check(service.quits == 0 && service.portMgr->PortCount() == 2);
    return 0;
}
