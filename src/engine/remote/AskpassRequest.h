#pragma once

#include <QString>

#include <optional>

namespace vostrel {

// One question of ssh (password, passphrase, host key, or what a server asks) that waits for
// an answer.
//
// Only the prompts ssh makes itself name a key or a host reliably: "user@host's password: "
// and "Enter passphrase for key 'PATH': ". Anything in parentheses first ("(user@host)
// Password: ") is a keyboard-interactive question whose text the server chose, so it never
// counts as naming a host or key, and its answer (perhaps a one-time code) is never kept.
struct AskpassRequest
{
    QString id;
    QString target; // the target key, [user@]host[:port]
    QString prompt; // as ssh wrote it, trimmed
    qint64 asker = 0; // the ssh process that asks; 0 when unknown
    // The program that asks, when the question does not come from an ssh or scp this program
    // runs: such a question is the user's alone, and its answer is never kept.
    std::optional<QString> stranger = std::nullopt;

    bool operator==(const AskpassRequest &) const = default;

    // The host of an ssh-made password prompt ("user@host's password:"), else nothing.
    std::optional<QString> promptHost() const;
    // The key file of an ssh-made passphrase prompt, else nothing.
    std::optional<QString> keyPath() const;
    // The prompt contains "passphrase" / "password" in any letter case.
    bool isPassphrasePrompt() const;
    bool isPasswordPrompt() const;
    // ssh asks whether to trust a host key ("... (yes/no/[fingerprint])?").
    bool isHostKeyQuestion() const;
    // A question the server asked through keyboard-interactive login.
    bool isServerQuestion() const;

    QString title() const;
    QString explanation() const;
};

} // namespace vostrel
