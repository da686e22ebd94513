// A code-signing requirement compiled from its text. The language is the part of the platform's
// requirement language that this system writes, and nothing more:
//
//   anchor apple generic                    the signature chains to a trusted code-signing root
//   identifier "<text>"                     the manifest's signing identifier is exactly text
//   certificate leaf[field.<oid>]           the leaf certificate carries an extension with oid
//   certificate 1[field.<oid>]              so does the certificate that issued the leaf
//   certificate leaf[subject.OU] = "<text>" the leaf's subject names text as its unit (the team)
//   notarized                               a trusted notary's ticket for this seal is stapled
//
// joined by "and", with /* comments */ anywhere between words. Texts run to the next double
// quote; there is no escape, so a text cannot hold one. Anything else fails to compile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/Expected.h"
#include "platform/CodeSigning.h"

namespace norv {

class CompiledCodeRequirement final : public CodeRequirement {
public:
    struct Clause {
        enum class Kind { anchorTrusted, identifier, certificateExtension, leafOrganizationalUnit, notarized };

        Kind kind = Kind::anchorTrusted;
        std::string value;    // identifier, unit or dotted object identifier
        int certificate = 0;  // certificateExtension: 0 the leaf, 1 its issuer

        // The clause as the language writes it, without comments.
        std::string text() const;

        friend bool operator==(const Clause&, const Clause&) = default;
    };

    // The clauses in order, or a description of the first place where the text leaves the language.
    static Expected<CompiledCodeRequirement, std::string> compile(std::string_view text);

    const std::vector<Clause>& clauses() const { return clauses_; }

private:
    explicit CompiledCodeRequirement(std::vector<Clause> clauses) : clauses_(std::move(clauses)) {}

    std::vector<Clause> clauses_;
};

}  // namespace norv
