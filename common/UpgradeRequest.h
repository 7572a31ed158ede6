#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The upgrade request: its six fields, the plain text that carries them
// ("installer|user,domain,password|new service,new console"), and the
// encrypted wire form (the text through a fresh encrypting mAesStream keyed
// with the MD5 digest of the pass phrase; the ciphertext has the length of
// the text).
//
// The text escapes nothing: a "|" in any field, or a "," in the user ID,
// domain or password, makes the receiver split it differently. Parse reads
// it exactly as the service does.
//
// The object holds a password: its destructor and Clear wipe every field.
// Every function here is pure and never throws across its interface.
class UpgradeRequest {
public:
    // What Parse made of a text.
    enum class Verdict {
        Accepted,            // three "|" fields, the second with three "," parts
        TooLong,             // the ciphertext does not fit the receive buffer
        TooFewFields,        // fewer than three "|" fields
        TooFewAccountParts,  // the second field has fewer than three "," parts
    };

    // The decrypted text ends at its first zero byte and must fit, with a
    // terminator, in a buffer of this size.
    static constexpr std::size_t kBufferSize = 2048;
    static constexpr std::size_t kMaxTextSize = kBufferSize - 1;

    std::string installerPath;
    std::string userId;
    std::string domain;
    std::string password;
    // The third "|" field unchanged: the new service path, ",", the new
    // console path. The installer receives it as it is.
    std::string programPaths;

    UpgradeRequest() = default;
    ~UpgradeRequest();
    UpgradeRequest(const UpgradeRequest&) = delete;
    UpgradeRequest& operator=(const UpgradeRequest&) = delete;

    // Wipes and empties every field.
    void Clear();

    // The installer's argument: "," + own program path + "," + programPaths.
    std::string InstallerArgument(std::string_view ownProgramPath) const;

    // The request text from its six fields, "%s|%s,%s,%s|%s,%s", no terminator.
    static std::string BuildText(std::string_view installerPath, std::string_view userId, std::string_view domain,
                                 std::string_view password, std::string_view newServicePath,
                                 std::string_view newConsolePath);

    // The text encrypted under the pass phrase, from the start of the key stream.
    static std::vector<std::uint8_t> Encrypt(std::string_view text, std::string_view passPhrase);

    // Decrypts n bytes under the pass phrase into text, ending it at its
    // first zero byte. False (text empty) when n exceeds kMaxTextSize.
    static bool Decrypt(const std::uint8_t* cipherText, std::size_t n, std::string_view passPhrase,
                        std::string& text);

    // Splits a decrypted text into the fields of out (cleared first; filled
    // only when Accepted). The text ends at its first zero byte. Fields
    // after the third "|" field and parts after the third "," part of the
    // second field are ignored.
    static Verdict Parse(std::string_view text, UpgradeRequest& out);

    // Decrypt, then Parse.
    static Verdict Open(const std::uint8_t* cipherText, std::size_t n, std::string_view passPhrase,
                        UpgradeRequest& out);

    // Overwrites the whole storage of text (not only its current length)
    // with zero bytes, then empties it.
    static void Wipe(std::string& text);
};
