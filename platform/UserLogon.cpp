#include "UserLogon.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <string.h>

namespace {

struct Conversation {
    const std::string* password;
    bool answered; // the password is given once per logon
};

// Frees n responses, wiping the texts first.
void DropResponses(pam_response* responses, int n)
{
    if (!responses)
        return;
    for (int i = 0; i < n; ++i) {
        if (responses[i].resp) {
            explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

int Converse(int n, const pam_message** messages, pam_response** out, void* data)
{
    *out = nullptr;
    if (n <= 0 || n > PAM_MAX_NUM_MSG || !data)
        return PAM_CONV_ERR;
    auto* conversation = static_cast<Conversation*>(data);
    auto* responses = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(n), sizeof(pam_response)));
    if (!responses)
        return PAM_BUF_ERR;
    for (int i = 0; i < n; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
            if (conversation->answered) {
                DropResponses(responses, n);
                return PAM_CONV_ERR;
            }
            const std::string& password = *conversation->password;
            char* copy = static_cast<char*>(std::malloc(password.size() + 1));
            if (!copy) {
                DropResponses(responses, n);
                return PAM_BUF_ERR;
            }
            std::memcpy(copy, password.c_str(), password.size() + 1);
            responses[i].resp = copy;
            conversation->answered = true;
            break;
        }
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            break; // nobody to show it to
        default:
            // A visible prompt (another name, a token code, ...) has no answer.
            DropResponses(responses, n);
            return PAM_CONV_ERR;
        }
    }
    *out = responses;
    return PAM_SUCCESS;
}

} // namespace

UserLogon::UserLogon(std::string pamService) : pamService_(std::move(pamService))
{
    if (pamService_.empty())
        pamService_ = kDefaultService;
}

bool UserLogon::Authenticate(const std::string& userId, const std::string& /*domain*/, const std::string& password)
{
    // An empty name would let PAM ask for one; a zero byte would cut it.
    if (userId.empty() || userId.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
        return false;

    Conversation conversation{&password, false};
    const pam_conv conv{&Converse, &conversation};
    pam_handle_t* handle = nullptr;
    int result = pam_start(pamService_.c_str(), userId.c_str(), &conv, &handle);
    if (result != PAM_SUCCESS) {
        if (handle)
            pam_end(handle, result);
        return false;
    }
    result = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS)
        result = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS) {
        // The caller starts a process as userId: a stack that mapped the
        // name to another account has not vouched for that one.
        const void* item = nullptr;
        if (pam_get_item(handle, PAM_USER, &item) != PAM_SUCCESS || !item ||
            userId != static_cast<const char*>(item))
            result = PAM_USER_UNKNOWN;
    }
    // pam_end wipes the authentication token PAM kept.
    pam_end(handle, result);
    return result == PAM_SUCCESS;
}
