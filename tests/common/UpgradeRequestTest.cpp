// The upgrade request: its text, its wire form and how the service reads it.
#include "UpgradeRequest.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;
using Verdict = UpgradeRequest::Verdict;

namespace {

// The pass phrase that the helpers and most tests use for both Encrypt and Open. Only the check
// that another phrase changes the cipher, and the wrong-phrase test, key with anything else.
constexpr const char* kPassPhrase = "shared upgrade phrase";

// BuildsTheSixFieldsInOrder pins the layout: the installer path, a bar, then user, domain and
// password joined by commas, another bar, then the two program paths joined by a comma.
std::string SampleText()
{
    return UpgradeRequest::BuildText("/srv/upgrade/KIVInstall", "admin", "WORKGROUP", "s3cret pass",
                                     "/srv/upgrade/KIV", "/srv/upgrade/KIV_Status");
}

// AES-128-CFB-128 with a zero starting vector, keyed with the MD5 of the
// pass phrase, both from OpenSSL.
Bytes ReferenceCipher(const std::string& text, const std::string& passPhrase)
{
    unsigned char key[16];
    unsigned int keyLength = 0;
    // EVP_Digest writes the MD5 of the phrase straight into the key array. keyLength is checked so
    // that a digest of another size shows as a failure rather than as a short key.
    EXPECT_EQ(EVP_Digest(passPhrase.data(), passPhrase.size(), key, &keyLength, EVP_md5(), nullptr), 1);
    EXPECT_EQ(keyLength, 16u);
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    const unsigned char iv[16] = {};
    // CFB is a stream mode, so EVP_EncryptFinal_ex adds nothing here. The extra block of room is
    // never used, and the resize leaves exactly text.size() bytes.
    Bytes out(text.size() + 16);
    int len = 0;
    int tail = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cfb128(), nullptr, key, iv), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &len, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size())),
              1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &tail), 1);
    out.resize(static_cast<std::size_t>(len + tail));
    return out;
}

// Encrypts text under kPassPhrase and opens it again, so the parse table can require the cipher
// path to read each text exactly as a plain Parse does.
Verdict OpenText(const std::string& text, UpgradeRequest& out)
{
    const Bytes cipher = UpgradeRequest::Encrypt(text, kPassPhrase);
    return UpgradeRequest::Open(cipher.data(), cipher.size(), kPassPhrase, out);
}

} // namespace

TEST(UpgradeRequest, BuildsTheSixFieldsInOrder)
{
    EXPECT_EQ(SampleText(), "/srv/upgrade/KIVInstall|admin,WORKGROUP,s3cret pass|/srv/upgrade/KIV,/srv/upgrade/KIV_Status");
    // With every field empty only the separators remain: two bars and three commas.
    EXPECT_EQ(UpgradeRequest::BuildText("", "", "", "", "", ""), "|,,|,");
}

TEST(UpgradeRequest, RoundTripGivesEveryFieldAndTheInstallerArgument)
{
    const std::string text = SampleText();
    const Bytes cipher = UpgradeRequest::Encrypt(text, kPassPhrase);
    // Equal lengths follow from CFB adding no padding. The next check only shows that the bytes
    // were changed.
    ASSERT_EQ(cipher.size(), text.size());
    EXPECT_NE(std::string(cipher.begin(), cipher.end()), text);

    UpgradeRequest request;
    ASSERT_EQ(UpgradeRequest::Open(cipher.data(), cipher.size(), kPassPhrase, request), Verdict::Accepted);
    EXPECT_EQ(request.installerPath, "/srv/upgrade/KIVInstall");
    EXPECT_EQ(request.userId, "admin");
    EXPECT_EQ(request.domain, "WORKGROUP");
    EXPECT_EQ(request.password, "s3cret pass");
    EXPECT_EQ(request.programPaths, "/srv/upgrade/KIV,/srv/upgrade/KIV_Status");
    // InstallerArgument gives a comma, the path it was passed, another comma, then programPaths
    // unchanged. For example, "/opt/kiv/KIV" gives ",/opt/kiv/KIV," followed by both program
    // paths.
    EXPECT_EQ(request.InstallerArgument("/opt/kiv/KIV"), ",/opt/kiv/KIV,/srv/upgrade/KIV,/srv/upgrade/KIV_Status");
}

TEST(UpgradeRequest, CipherTextIsAesCfbUnderTheMd5OfThePassPhrase)
{
    const std::string text = SampleText();
    // Pins the wire form to the libcrypto reference, so any change of key derivation, starting
    // vector or mode fails here.
    EXPECT_EQ(UpgradeRequest::Encrypt(text, kPassPhrase), ReferenceCipher(text, kPassPhrase));
    // Every request starts the key stream afresh.
    EXPECT_EQ(UpgradeRequest::Encrypt(text, kPassPhrase), UpgradeRequest::Encrypt(text, kPassPhrase));
    // A different phrase gives a different MD5 key and therefore a different key stream and cipher
    // text.
    EXPECT_NE(UpgradeRequest::Encrypt(text, kPassPhrase), UpgradeRequest::Encrypt(text, "another phrase"));
}

// One row of the parse table. name is both the printed label and the test-name suffix. text may
// hold zero bytes, which is why rows use the s literal. The five expected fields default to empty,
// as refused rows and "|,,|" expect.
struct ParseCase {
    const char* name;
    std::string text;
    Verdict verdict;
    const char* installerPath = "";
    const char* userId = "";
    const char* domain = "";
    const char* password = "";
    const char* programPaths = "";
};

// gtest finds this PrintTo by argument lookup and prints only the case name when a row fails,
// instead of dumping the struct.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpgradeRequestParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UpgradeRequestParse, ReadsTheTextAsTheServiceDoes)
{
    const ParseCase& c = GetParam();
    // Every row runs twice, through Parse directly and through Encrypt then Open. Both paths must
    // agree on the verdict and on every field.
    for (const bool throughCipher : {false, true}) {
        SCOPED_TRACE(throughCipher ? "decrypted" : "plain");
        UpgradeRequest request;
        // A leftover password means a refused row, which expects an empty password, only passes if
        // the parse clears it. An accepted row only passes if the parse overwrites it.
        request.password = "left over";
        const Verdict verdict = throughCipher ? OpenText(c.text, request) : UpgradeRequest::Parse(c.text, request);
        ASSERT_EQ(verdict, c.verdict);
        EXPECT_EQ(request.installerPath, c.installerPath);
        EXPECT_EQ(request.userId, c.userId);
        EXPECT_EQ(request.domain, c.domain);
        EXPECT_EQ(request.password, c.password);
        EXPECT_EQ(request.programPaths, c.programPaths);
    }
}

// The rows show the split rules. Texts are cut into fields at bars, and fewer than three fields is
// TooFewFields. The account field is cut at commas and needs three parts, so "u,d" or "user" is
// TooFewAccountParts. Only the first three parts and first three fields count, so "pa,ss" gives
// password "pa". A bar in the password turns "ss" into the program paths. "/in|st|..." makes "st"
// the account. A zero byte ends the text: "/i|u,d" left before it has one bar only.
INSTANTIATE_TEST_SUITE_P(
    Texts, UpgradeRequestParse,
    ::testing::Values(
        ParseCase{"Empty", "", Verdict::TooFewFields},
        ParseCase{"SingleBar", "/i|u,d,p", Verdict::TooFewFields},
        ParseCase{"AccountWithOneComma", "/i|u,d|/s,/c", Verdict::TooFewAccountParts},
        ParseCase{"AccountWithoutComma", "/i|user|/s,/c", Verdict::TooFewAccountParts},
        ParseCase{"AllFieldsEmpty", "|,,|", Verdict::Accepted},
        ParseCase{"PasswordWithCommaIsCut", "/i|u,d,pa,ss|/s,/c", Verdict::Accepted, "/i", "u", "d", "pa", "/s,/c"},
        ParseCase{"BarInPasswordShiftsFields", "/i|u,d,pa|ss|/s,/c", Verdict::Accepted, "/i", "u", "d", "pa", "ss"},
        ParseCase{"BarInInstallerPathShiftsFields", "/in|st|u,d,p|/s,/c", Verdict::TooFewAccountParts},
        ParseCase{"FurtherFieldsAndPartsIgnored", "/i|u,d,p,x|/s,/c|more", Verdict::Accepted, "/i", "u", "d", "p",
                  "/s,/c"},
        ParseCase{"ProgramPathsTakenUnchanged", "/i|u,d,p|/only,/a,/b", Verdict::Accepted, "/i", "u", "d", "p",
                  "/only,/a,/b"},
        ParseCase{"ZeroByteEndsTheText", "/i|u,d,p|/s,/c\0|x|y,z"s, Verdict::Accepted, "/i", "u", "d", "p", "/s,/c"},
        ParseCase{"ZeroByteCutsAField", "/i|u,d\0,p|/s,/c"s, Verdict::TooFewFields},
        ParseCase{"ZeroByteFirst", "\0/i|u,d,p|/s,/c"s, Verdict::TooFewFields}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Tries texts of exactly kMaxTextSize bytes and one byte more. The filler 'x's land in
// programPaths, so an accepted text must show that every byte was kept. The longer text must come
// back TooLong with its fields still empty.
TEST(UpgradeRequest, LongestTextFitsTheBufferAndOneMoreIsRefused)
{
    const std::string head = "/i|u,d,p|/s,/c";
    for (const std::size_t size : {UpgradeRequest::kMaxTextSize, UpgradeRequest::kMaxTextSize + 1}) {
        SCOPED_TRACE(size);
        // head is 14 bytes, so the filler is size minus 14 characters long and the text is exactly
        // size bytes.
        const std::string text = head + std::string(size - head.size(), 'x');
        UpgradeRequest request;
        const Verdict verdict = OpenText(text, request);
        if (size <= UpgradeRequest::kMaxTextSize) {
            ASSERT_EQ(verdict, Verdict::Accepted);
            EXPECT_EQ(request.programPaths, "/s,/c" + std::string(size - head.size(), 'x'));
        } else {
            EXPECT_EQ(verdict, Verdict::TooLong);
            EXPECT_TRUE(request.userId.empty());
        }
    }
}

TEST(UpgradeRequest, DecryptEndsTheTextAtItsFirstZeroByte)
{
    const std::string text = "abc\0def"s;
    const Bytes cipher = UpgradeRequest::Encrypt(text, kPassPhrase);
    ASSERT_EQ(cipher.size(), 7u);
    std::string plain = "old";
    // The cipher keeps all 7 bytes, but Decrypt stops at the zero byte at index 3 and replaces
    // "old" rather than appending to it.
    ASSERT_TRUE(UpgradeRequest::Decrypt(cipher.data(), cipher.size(), kPassPhrase, plain));
    EXPECT_EQ(plain, "abc");
    // A null pointer with length zero is accepted and yields the empty string.
    ASSERT_TRUE(UpgradeRequest::Decrypt(nullptr, 0, kPassPhrase, plain));
    EXPECT_EQ(plain, "");
}

TEST(UpgradeRequest, WrongPassPhraseNeverYieldsTheRequest)
{
    // The key stream differs, so the text comes out as noise: mostly
    // refused, and whatever a parse makes of it is not the request.
    const std::string text = SampleText();
    const Bytes cipher = UpgradeRequest::Encrypt(text, kPassPhrase);
    // A fixed seed makes the 500 phrases, and so the refusal count, the same on every run.
    std::mt19937 random(20240611);
    int refused = 0;
    constexpr int kTries = 500;
    for (int i = 0; i < kTries; ++i) {
        std::string phrase = "phrase " + std::to_string(random());
        UpgradeRequest request;
        const Verdict verdict = UpgradeRequest::Open(cipher.data(), cipher.size(), phrase, request);
        // Noise that happens to parse may be accepted, but it must never carry the real password.
        if (verdict != Verdict::Accepted)
            ++refused;
        else
            EXPECT_NE(request.password, "s3cret pass");
        std::string plain;
        ASSERT_TRUE(UpgradeRequest::Decrypt(cipher.data(), cipher.size(), phrase, plain));
        EXPECT_NE(plain, text);
        // Decrypt never lengthens the text. It can shorten it when the noise holds a zero byte.
        EXPECT_LE(plain.size(), text.size());
    }
    // Requiring more than 450 of the 500 tries to be refused leaves room for the few noise texts
    // that parse.
    EXPECT_GT(refused, kTries * 9 / 10);
    // The empty pass phrase is a key like any other, and not this one.
    UpgradeRequest request;
    EXPECT_NE(UpgradeRequest::Open(cipher.data(), cipher.size(), "", request), Verdict::Accepted);
}

TEST(UpgradeRequest, RandomCipherTextIsReadWithoutHarm)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 2099 bytes of random cipher text, all opened under the real
        // phrase.
        Bytes cipher(static_cast<std::size_t>(random() % 2100));
        for (auto& b : cipher)
            b = static_cast<std::uint8_t>(byte(random));
        UpgradeRequest request;
        const Verdict verdict = UpgradeRequest::Open(cipher.data(), cipher.size(), kPassPhrase, request);
        // A cipher longer than kMaxTextSize must be TooLong whatever its bytes decrypt to.
        if (cipher.size() > UpgradeRequest::kMaxTextSize) {
            EXPECT_EQ(verdict, Verdict::TooLong);
        }
        if (verdict != Verdict::Accepted) {
            // Any refusal, whatever its verdict, must leave the installer path, user and password
            // empty.
            EXPECT_TRUE(request.installerPath.empty() && request.userId.empty() && request.password.empty());
        }
    }
}
