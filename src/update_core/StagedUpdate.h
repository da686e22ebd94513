// Checks of an unpacked update before (and after) it replaces the installed application:
// exactly one application folder in the unpacked archive, and facts that match the installed
// application and the version the application asked for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Expected.h"
#include "update_core/BundleFacts.h"
#include "update_core/UpdateVersion.h"

namespace norv::StagedUpdate {

class Failure {
public:
    enum class Kind { notOneApp, wrongIdentifier, wrongVersion, notNewer, unreadable };

    static Failure notOneApp(std::string message) { return {Kind::notOneApp, std::move(message), {}, {}}; }
    static Failure wrongIdentifier(std::string found, std::string expected) {
        return {Kind::wrongIdentifier, {}, std::move(found), std::move(expected)};
    }
    static Failure wrongVersion(std::string found, std::string expected) {
        return {Kind::wrongVersion, {}, std::move(found), std::move(expected)};
    }
    static Failure notNewer(std::string found, std::string installed) {
        return {Kind::notNewer, {}, std::move(found), std::move(installed)};
    }
    static Failure unreadable() { return {Kind::unreadable, {}, {}, {}}; }

    Failure() = default;

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }  // notOneApp
    const std::string& found() const { return found_; }      // wrongIdentifier, wrongVersion, notNewer
    const std::string& expected() const { return other_; }   // wrongIdentifier, wrongVersion
    const std::string& installed() const { return other_; }  // notNewer

    std::string description() const;

    friend bool operator==(const Failure&, const Failure&) = default;

private:
    Failure(Kind kind, std::string message, std::string found, std::string other)
        : kind_(kind), message_(std::move(message)), found_(std::move(found)), other_(std::move(other)) {}

    Kind kind_ = Kind::unreadable;
    std::string message_;
    std::string found_;
    std::string other_;
};

// The one entry of `in` named `named`, when it is a real folder (a symbolic link is not
// followed); otherwise a notOneApp failure. Never throws.
Expected<std::filesystem::path, Failure> unpackedApp(const std::filesystem::path& in, std::string_view named);

// The staged facts when the staged application may replace the installed one. Never throws.
Expected<BundleFacts, Failure> check(const std::optional<BundleFacts>& staged, const BundleFacts& installed,
                                     const UpdateVersion& expectedVersion);

}  // namespace norv::StagedUpdate
