#pragma once

// Locales with a decimal comma, for checking that the settings texts do not
// follow the process's locale. Used by the text-form tests.

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>
#include <system_error>
#include <unistd.h>

// Decimal comma, '.' between groups of three digits.
class CommaNumpunct : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Makes the global C++ locale use CommaNumpunct while it lives.
class ScopedCommaCppLocale {
public:
    ScopedCommaCppLocale()
        : previous_(std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct)))
    {
    }
    ~ScopedCommaCppLocale() { std::locale::global(previous_); }
    ScopedCommaCppLocale(const ScopedCommaCppLocale&) = delete;
    ScopedCommaCppLocale& operator=(const ScopedCommaCppLocale&) = delete;

private:
    std::locale previous_;
};

// Switches the C locale's numeric category to one with a decimal comma while
// it lives. Installed locales are tried first; when none is installed and the
// system has localedef and its German source, one is built into a temporary
// folder and found through LOCPATH. active() tells whether it worked, and
// why not in reason().
class ScopedCommaCLocale {
public:
    ScopedCommaCLocale()
    {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        previous_ = current != nullptr ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8",
                                 "nl_NL.UTF-8", "ru_RU.UTF-8"}) {
            if (TrySet(name))
                return;
        }
        if (BuildGerman() && TrySet("de_DE.UTF-8"))
            return;
        reason_ = "no locale with a decimal comma is installed, and none could be built (" + reason_ + ")";
    }

    ~ScopedCommaCLocale()
    {
        std::setlocale(LC_NUMERIC, previous_.c_str());
        if (locpathSet_) {
            if (hadLocpath_)
                setenv("LOCPATH", oldLocpath_.c_str(), 1);
            else
                unsetenv("LOCPATH");
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    ScopedCommaCLocale(const ScopedCommaCLocale&) = delete;
    ScopedCommaCLocale& operator=(const ScopedCommaCLocale&) = delete;

    bool active() const { return active_; }
    const std::string& reason() const { return reason_; }

private:
    bool TrySet(const char* name)
    {
        if (std::setlocale(LC_NUMERIC, name) == nullptr)
            return false;
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        if (std::string(probe) == "0,5") {
            active_ = true;
            return true;
        }
        std::setlocale(LC_NUMERIC, previous_.c_str());
        return false;
    }

    bool BuildGerman()
    {
        if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE")) {
            reason_ = "no German locale source";
            return false;
        }
        std::error_code ec;
        folder_ = std::filesystem::temp_directory_path(ec) /
                  ("kiv-locale-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_, ec);
        if (ec) {
            reason_ = "cannot create " + folder_.string();
            return false;
        }
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (folder_ / "de_DE.UTF-8").string() +
                                    "' >/dev/null 2>&1";
        // localedef may report warnings in its exit code; what counts is the file.
        [[maybe_unused]] const int status = std::system(command.c_str());
        if (!std::filesystem::exists(folder_ / "de_DE.UTF-8" / "LC_NUMERIC")) {
            reason_ = "localedef did not build de_DE.UTF-8";
            return false;
        }
        if (const char* old = std::getenv("LOCPATH")) {
            hadLocpath_ = true;
            oldLocpath_ = old;
        }
        setenv("LOCPATH", folder_.c_str(), 1);
        locpathSet_ = true;
        return true;
    }

    std::string previous_;
    std::string reason_;
    std::filesystem::path folder_;
    std::string oldLocpath_;
    bool hadLocpath_ = false;
    bool locpathSet_ = false;
    bool active_ = false;
};
