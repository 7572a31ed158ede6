// libFuzzer target: the upgrade request reader on arbitrary bytes. The
// first byte chooses the road: the bytes as ciphertext, decrypted under a
// fixed pass phrase and read; or the bytes as decrypted text, read
// directly and once more through the cipher. What the reader accepts is
// checked against the text it came from.
#include "UpgradeRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kPassPhrase = "fuzz pass phrase";

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// An accepted request is the start of its text, split where the format says.
void CheckAccepted(std::string_view text, const UpgradeRequest& request)
{
    text = text.substr(0, text.find('\0'));
    const std::string head = request.installerPath + "|" + request.userId + "," + request.domain + "," +
                             request.password;
    Check(text.substr(0, head.size()) == head);
    Check(request.installerPath.find('|') == std::string::npos);
    for (const std::string* part : {&request.userId, &request.domain, &request.password})
        Check(part->find('|') == std::string::npos && part->find(',') == std::string::npos);
    Check(request.programPaths.find('|') == std::string::npos);
    Check(text.find("|" + request.programPaths) != std::string_view::npos);
    const std::string argument = request.InstallerArgument("/opt/kiv/KIV");
    Check(argument == ",/opt/kiv/KIV," + request.programPaths);
}

void ReadCipherText(const std::uint8_t* data, std::size_t size)
{
    UpgradeRequest request;
    const UpgradeRequest::Verdict verdict = UpgradeRequest::Open(data, size, kPassPhrase, request);
    Check((verdict == UpgradeRequest::Verdict::TooLong) == (size > UpgradeRequest::kMaxTextSize));
    if (verdict == UpgradeRequest::Verdict::Accepted) {
        std::string text;
        Check(UpgradeRequest::Decrypt(data, size, kPassPhrase, text));
        CheckAccepted(text, request);
    }
}

void ReadText(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    UpgradeRequest direct;
    const UpgradeRequest::Verdict verdict = UpgradeRequest::Parse(text, direct);
    Check(verdict != UpgradeRequest::Verdict::TooLong);
    if (verdict == UpgradeRequest::Verdict::Accepted)
        CheckAccepted(text, direct);

    // The same text over the wire reads the same, while it fits.
    if (size > UpgradeRequest::kMaxTextSize)
        return;
    const auto cipherText = UpgradeRequest::Encrypt(text, kPassPhrase);
    Check(cipherText.size() == size);
    UpgradeRequest carried;
    Check(UpgradeRequest::Open(cipherText.data(), cipherText.size(), kPassPhrase, carried) == verdict);
    Check(carried.installerPath == direct.installerPath && carried.userId == direct.userId &&
          carried.domain == direct.domain && carried.password == direct.password &&
          carried.programPaths == direct.programPaths);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1)
        ReadCipherText(data + 1, size - 1);
    else
        ReadText(data + 1, size - 1);
    return 0;
}
