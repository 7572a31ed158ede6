#pragma once

#include <stdexcept>
#include <string>

// Why a command did not get done. A usage error is the caller's mistake on
// the command line (exit 2, with the usage); a failure is the service or the
// network not doing what was asked (exit 1). The text is one line that says
// what, where and why, without the program's name.
class KivctlError : public std::runtime_error {
public:
    enum class Kind { Usage, Failure };

    KivctlError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}

    static KivctlError Usage(const std::string& what) { return KivctlError(Kind::Usage, what); }
    static KivctlError Failure(const std::string& what) { return KivctlError(Kind::Failure, what); }

    Kind kind() const { return kind_; }
    int ExitCode() const { return kind_ == Kind::Usage ? 2 : 1; }

private:
    Kind kind_;
};
