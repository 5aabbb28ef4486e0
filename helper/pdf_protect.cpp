// Locking a PDF with a password (AES-256), or writing an unlocked copy of a locked one.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <iostream>
#include <iterator>

#include "commands.hpp"
#include "output_file.hpp"
#include "pdf_common.hpp"

namespace trellick {
namespace {

using namespace pdf;

// Opens a PDF, with its current password when it needs one, and writes a copy that is either
// locked with a new password or has no encryption. The choice hangs on one optional value: a new
// password present means lock, absent means unlock. The passwords are read before the document is
// touched, and the copy is written only once the source has opened and shown at least one page.
struct Passwords {
    std::optional<std::string> password;
    std::string current;
};

// With --passwords-stdin the passwords arrive as one JSON object on standard input, so they never
// show in the process list; otherwise --password and --current.
Passwords read_passwords() {
    Passwords result;
    if (has_flag("--passwords-stdin")) {
        std::string body((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        // With exceptions off, malformed JSON gives a discarded value, which is no object either,
        // so the next check catches both.
        Json parsed = Json::parse(body, nullptr, false);
        if (!parsed.is_object()) fail_with_code("the passwords on standard input are not a JSON object");
        if (auto it = parsed.find("password"); it != parsed.end() && !it->is_null()) {
            if (!it->is_string()) fail_with_code("the passwords on standard input are not a JSON object");
            result.password = it->get<std::string>();
        }
        if (auto it = parsed.find("current"); it != parsed.end() && it->is_string()) result.current = it->get<std::string>();
    } else {
        // A bare --password becomes an empty string, not an absent one, so it is refused below
        // instead of being taken for a request to unlock.
        if (has_flag("--password")) result.password = option_value("--password").value_or("");
        result.current = option_value("--current").value_or("");
    }
    if (result.password && result.password->empty()) fail_with_code("a password is needed to lock a PDF");
    return result;
}

}  // namespace

Json cmd_pdf_protect() {
    auto path = positional_arg(1);
    auto out = option_value("--out");
    if (!path || !out) fail_with_code("pdf-protect <file.pdf> --out locked.pdf [--password x] [--current y]");
    auto passwords = read_passwords();
    if (auto ok = refuse_same_file(*path, *out); !ok) return error_answer(ok.error().message);
    auto opened = std::make_unique<QPDF>();
    try {
        open_qpdf(*opened, *path);
    } catch (const std::exception& error) {
        if (!is_password_error(error)) return unopened_pdf(*path, error);
        // Reached only when the file does not open without a password. When unlocking, an empty
        // current password goes on to the retry and ends as a wrong one.
        if (passwords.password && passwords.current.empty())
            return error_answer("that PDF already has a password; remove it before setting a new one");
        try {
            // The failed attempt may have left the first object half set up, so the retry starts
            // from a new one.
            opened = std::make_unique<QPDF>();
            open_qpdf(*opened, *path, passwords.current.c_str());
        } catch (const std::exception& again) {
            if (is_password_error(again)) return error_answer("the current password is wrong");
            return unopened_pdf(*path, again);
        }
    }
    QPDF& doc = *opened;
    // A file that opens without a password can still be encrypted, and then it is unlocked like
    // the others.
    if (!passwords.password && !doc.isEncrypted()) return error_answer("that PDF has no password to remove");
    try {
        if (QPDFPageDocumentHelper(doc).getAllPages().empty()) {
            // Nothing to lock: the other tools refuse a document without pages too.
            if (passwords.password) return error_answer("that PDF has no pages");
            return error_answer("could not write " + *out);
        }
    } catch (const std::exception& error) {
        return unopened_pdf(*path, error);
    }
    auto written = write_pdf(*out, [&](const std::string& scratch) {
        QPDFWriter writer(doc);
        auto sink = pdf::write_into_scratch(writer, scratch);
        if (passwords.password) {
            const char* pw = passwords.password->c_str();
            // The same password serves as user and owner password, with every permission granted:
            // whoever can open the copy may do everything with it.
            writer.setR6EncryptionParameters(pw, pw, true, true, true, true, true, true, qpdf_r3p_full, true);
        } else {
            // By default qpdf carries the source's encryption over to the copy, which would leave
            // it locked.
            writer.setPreserveEncryption(false);
        }
        writer.write();
        // Write errors are only remembered while qpdf writes; this call throws them.
        sink.close();
    });
    if (!written) return failure_answer(written.error());
    return Json{{"out", *written}, {"protected", passwords.password.has_value()}};
}

}  // namespace trellick
