/*
 * Seals and opens the upgrade request, a text of the form
 * "installer|user,domain,password|servicePath,consolePath". The text is run through mAesStream
 * with a key made as the mMD5 digest of a pass phrase. Open runs Decrypt and then Parse, and wipes
 * the decrypted text afterwards. Parse splits the text on '|' and then on ',' into the request's
 * fields. Key bytes, decrypted bytes, split fields and the request's own strings are each
 * overwritten with explicit_bzero before they are released.
 */
#include "UpgradeRequest.h"

#include "SplitText.h"
#include "mAesStream.h"
#include "mMD5.h"

#include <algorithm>
#include <array>
#include <string.h>

namespace {

// Wipes the key and the decryption buffer when they go out of scope.
template <std::size_t N>
struct WipedBytes {
    std::array<std::uint8_t, N> bytes{};
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    // explicit_bzero is not removed by the optimiser, even though the array ends right after it.
    ~WipedBytes() { explicit_bzero(bytes.data(), bytes.size()); }
};

struct WipedFields {
    std::vector<std::string> fields;
    WipedFields() = default;
    WipedFields(const WipedFields&) = delete;
    WipedFields& operator=(const WipedFields&) = delete;
    ~WipedFields()
    {
        for (std::string& field : fields)
            UpgradeRequest::Wipe(field);
    }
};

void KeyFrom(std::string_view passPhrase, std::array<std::uint8_t, mAesStream::kKeySize>& key)
{
    // Update takes a 32-bit length, so a long phrase is fed in pieces of 2^30 bytes, each of which
    // fits.
    constexpr std::size_t kPiece = 1 << 30;
    mMD5 md5;
    for (std::size_t p = 0; p < passPhrase.size(); p += kPiece) {
        const std::size_t n = std::min(kPiece, passPhrase.size() - p);
        md5.Update(passPhrase.data() + p, static_cast<std::int32_t>(n));
    }
    // The digest is the key itself and is written straight into the caller's wiped array.
    md5.Final(key.data());
    // The chaining state holds the key: start a new message over it.
    md5.Init();
}

} // namespace

UpgradeRequest::~UpgradeRequest()
{
    Clear();
}

void UpgradeRequest::Clear()
{
    Wipe(installerPath);
    Wipe(userId);
    Wipe(domain);
    Wipe(password);
    Wipe(programPaths);
}

void UpgradeRequest::Wipe(std::string& text)
{
    // Grow to the capacity so that every byte of the storage is part of the
    // string and may be overwritten.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    // clear keeps the storage, now all zero, for reuse.
    text.clear();
}

std::string UpgradeRequest::InstallerArgument(std::string_view ownProgramPath) const
{
    std::string argument;
    // Own path "/opt/x/svc" with programPaths "a,b" gives ",/opt/x/svc,a,b".
    argument.reserve(2 + ownProgramPath.size() + programPaths.size());
    argument += ',';
    argument += ownProgramPath;
    argument += ',';
    argument += programPaths;
    return argument;
}

std::string UpgradeRequest::BuildText(std::string_view installerPath, std::string_view userId,
                                      std::string_view domain, std::string_view password,
                                      std::string_view newServicePath, std::string_view newConsolePath)
{
    std::string text;
    // The 5 covers the separators: two '|' and three ','.
    text.reserve(installerPath.size() + userId.size() + domain.size() + password.size() + newServicePath.size() +
                 newConsolePath.size() + 5);
    text += installerPath;
    text += '|';
    text += userId;
    text += ',';
    text += domain;
    text += ',';
    text += password;
    text += '|';
    text += newServicePath;
    text += ',';
    text += newConsolePath;
    return text;
}

std::vector<std::uint8_t> UpgradeRequest::Encrypt(std::string_view text, std::string_view passPhrase)
{
    WipedBytes<mAesStream::kKeySize> key;
    KeyFrom(passPhrase, key.bytes);
    // The ciphertext has exactly text.size() bytes, with no header added.
    std::vector<std::uint8_t> cipherText(text.size());
    mAesStream cipher(key.bytes.data(), mAesStream::kEncrypt);
    cipher.Process(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), cipherText.data());
    return cipherText;
}

bool UpgradeRequest::Decrypt(const std::uint8_t* cipherText, std::size_t n, std::string_view passPhrase,
                             std::string& text)
{
    // The output is wiped first, so a rejected length leaves it empty.
    Wipe(text);
    if (n > kMaxTextSize)
        return false;
    WipedBytes<mAesStream::kKeySize> key;
    KeyFrom(passPhrase, key.bytes);
    WipedBytes<kBufferSize> plain;
    {
        // The cipher exists only inside this block, so its state ends before the text is built.
        mAesStream cipher(key.bytes.data(), mAesStream::kDecrypt);
        cipher.Process(cipherText, n, plain.bytes.data());
    }
    // The terminator keeps strnlen within n bytes, so the text ends at the first zero byte that
    // was decrypted.
    plain.bytes[n] = 0;
    const char* begin = reinterpret_cast<const char*>(plain.bytes.data());
    text.reserve(kBufferSize);
    text.assign(begin, strnlen(begin, n));
    return true;
}

UpgradeRequest::Verdict UpgradeRequest::Parse(std::string_view text, UpgradeRequest& out)
{
    out.Clear();
    // Everything from the first NUL byte on is ignored.
    const std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos)
        text = text.substr(0, zero);

    WipedFields fields;
    // At least three '|' fields are needed, and any fields after the third are ignored;
    // "i|u,d,p|s,c" gives installer "i" and programPaths "s,c".
    if (SplitText(text, '|', fields.fields) < 3)
        return Verdict::TooFewFields;
    WipedFields account;
    // Account parts after the third are not used.
    if (SplitText(fields.fields[1], ',', account.fields) < 3)
        return Verdict::TooFewAccountParts;

    out.installerPath = fields.fields[0];
    out.userId = account.fields[0];
    out.domain = account.fields[1];
    out.password = account.fields[2];
    out.programPaths = fields.fields[2];
    return Verdict::Accepted;
}

UpgradeRequest::Verdict UpgradeRequest::Open(const std::uint8_t* cipherText, std::size_t n,
                                             std::string_view passPhrase, UpgradeRequest& out)
{
    out.Clear();
    std::string text;
    // Decrypt fails only for a ciphertext that is too long, which is why the verdict is TooLong.
    if (!Decrypt(cipherText, n, passPhrase, text))
        return Verdict::TooLong;
    const Verdict verdict = Parse(text, out);
    // The decrypted text is wiped whatever the verdict.
    Wipe(text);
    return verdict;
}
