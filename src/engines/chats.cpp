/*
 * Stores conversations as JSON files in the vault and offers listing, reading, saving, renaming
 * and deleting as commands. Every access by id goes through chat_file_path, which turns the id
 * into a file name, and then through the vault functions. Nothing is cached between calls: the
 * files are the only state, and a save or rename writes the whole chat anew. Saving therefore
 * reads the stored chat first, to carry over its creation time and possibly its title.
 */
#include "engines/chats.hpp"

#include <algorithm>
#include <chrono>

#include "app/command.hpp"
#include "base/files.hpp"
#include "app/registry.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "app/vault.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Takes the first line of the first user message. The text is trimmed before the line is cut, so
// leading blank lines do not count: "\n\nHello\nthere" gives "Hello". A line of 60 characters
// stays whole; one of 61 becomes its first 60 and an ellipsis. With no user message, or a blank
// one, the title is the default, which save_chat treats as not yet chosen.
std::string derived_title(const std::vector<ChatTurn>& messages) {
    auto user = std::find_if(messages.begin(), messages.end(), [](const auto& m) { return m.role == "user"; });
    if (user == messages.end()) return kNewChatTitle;
    auto body = text::trim(user->content);
    auto first = body.substr(0, body.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    first = text::trim(first);
    if (first.empty()) return kNewChatTitle;
    if (text::char_count(first) > 60) return std::string(text::take_chars(first, 60)) + "\u2026";
    return std::string(first);
}

Result<void> write_chat(const Chat& chat) {
    auto file = TRY(chat_file_path(chat.id));
    // Through the vault walk: a chat file or folder that links out of the vault is refused.
    return write_vault_file(file, dump_pretty(chat.to_json()));
}

}  // namespace

Json ChatTurn::to_json() const {
    Json turn{{"role", role}, {"content", content}};
    if (cut) turn["cut"] = true;
    return turn;
}

std::expected<ChatTurn, std::string> ChatTurn::decode_arg(const Json& value) {
    // Role and content are checked by ChatMessage, so both types reject bad input with the same
    // messages.
    auto message = TRY(ChatMessage::decode_arg(value));
    ChatTurn turn{std::move(message.role), std::move(message.content)};
    if (auto it = value.find("cut"); it != value.end()) {
        // A `cut` that is present must be true or false; null is refused as well.
        if (!it->is_boolean()) return std::unexpected(detail::invalid_type(*it, "a boolean"));
        turn.cut = it->get<bool>();
    }
    return turn;
}

Json Chat::to_json() const {
    Json turns = Json::array();
    for (const auto& m : messages) turns.push_back(m.to_json());
    return Json{{"id", id}, {"title", title}, {"model", model}, {"created", created}, {"updated", updated}, {"messages", turns}};
}

Result<Chat> Chat::from_json(const Json& v) {
    if (!v.is_object()) return fail("invalid type: " + describe_json_value(v) + ", expected struct Chat");
    Chat chat;
    // Both helpers write to `out` only when the field is present and of the right type, and
    // otherwise return an error. The TRY_VOID lines below stop at the first failure, so their
    // order decides which bad field is named.
    auto text_field = [&](const char* key, std::string& out) -> Result<void> {
        auto it = v.find(key);
        if (it == v.end()) return fail(std::string("missing field `") + key + "`");
        if (!it->is_string()) return fail("invalid type: " + describe_json_value(*it) + ", expected a string");
        out = it->get<std::string>();
        return {};
    };
    auto int_field = [&](const char* key, std::int64_t& out) -> Result<void> {
        auto it = v.find(key);
        if (it == v.end()) return fail(std::string("missing field `") + key + "`");
        auto d = ArgCodec<std::int64_t>::decode(*it);
        if (!d) return fail(d.error());
        out = *d;
        return {};
    };
    TRY_VOID(text_field("id", chat.id));
    TRY_VOID(text_field("title", chat.title));
    TRY_VOID(text_field("model", chat.model));
    TRY_VOID(int_field("created", chat.created));
    TRY_VOID(int_field("updated", chat.updated));
    // A missing list leaves the chat without messages, but a list that is present and does not
    // decode fails the whole chat.
    if (auto it = v.find("messages"); it != v.end()) {
        auto turns = ArgCodec<std::vector<ChatTurn>>::decode(*it);
        if (!turns) return fail(turns.error());
        chat.messages = std::move(*turns);
    }
    return chat;
}

Json chat_summary(const Chat& chat) {
    // The empty case is tested first because back() on an empty vector is undefined. The last
    // message is taken whatever its role.
    std::string preview = chat.messages.empty() ? "" : std::string(text::take_chars(chat.messages.back().content, 90));
    return Json{{"id", chat.id},
                {"title", chat.title},
                {"model", chat.model},
                {"updated", chat.updated},
                {"turns", chat.messages.size()},
                {"preview", preview}};
}

Result<fs::path> chats_dir() {
    auto vault = TRY(harlum::ensure_vault());
    auto dir = vault / ".harlum" / "chats";
    TRY_VOID(harlum::create_folder(dir));
    return dir;
}

Result<fs::path> chat_file_path(std::string_view id) {
    std::string clean;
    // Keeps ASCII letters, digits, "_" and "-" and drops every other byte: "../a b" becomes
    // "ab.json". With no dots or slashes left, the name cannot point outside the chats folder.
    for (char c : id)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') clean += c;
    // An id with nothing left would share the hidden file ".json" with every other such id.
    if (clean.empty()) return fail("the chat id must contain a letter, a digit, \"_\" or \"-\"");
    auto dir = TRY(chats_dir());
    return dir / (clean + ".json");
}

Result<Chat> read_chat(std::string_view id) {
    auto file = TRY(chat_file_path(id));
    // The size limit applies before anything is parsed. A failure in any of these steps goes back
    // to the caller unchanged.
    auto content = TRY(read_vault_file(file, files::kMaxReadBytes));
    auto json = TRY(parse_json(content));
    return Chat::from_json(json);
}

Result<Json> save_chat(std::string_view id, std::string_view model, std::vector<ChatTurn> messages,
                       std::optional<std::string> title) {
    auto now = now_seconds();
    // A failed read is not an error here; it counts as having no stored chat, which is how the
    // first save of a new id gets through.
    auto existing = read_chat(id);
    Chat chat;
    chat.id = id;
    chat.model = model;
    chat.messages = std::move(messages);
    // A given title is taken as it is, even when empty. A stored "New chat" is worked out again on
    // each save, so a chat first saved without a user message gets its real title once one exists.
    if (title) chat.title = *title;
    else if (existing && existing->title != kNewChatTitle) chat.title = existing->title;
    else chat.title = derived_title(chat.messages);
    // The creation time survives later saves, while `updated` moves on with each one.
    chat.created = existing ? existing->created : now;
    chat.updated = now;
    TRY_VOID(write_chat(chat));
    return chat_summary(chat);
}

Result<Json> list_chats() {
    auto dir = TRY(chats_dir());
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return fail("could not read the folder " + dir.string() + ": " + files::errno_text(ec.value()));
    std::vector<Chat> chats;
    // Stepping reports errors through `ec` instead of throwing. An error on the way ends the scan,
    // and the chats gathered so far are still returned.
    for (; !ec && it != end; it.increment(ec)) {
        // Foreign or damaged files are left out, never a reason to fail the list.
        auto content = read_vault_file(it->path(), files::kMaxReadBytes);
        if (!content) continue;
        auto json = parse_json(*content);
        if (!json) continue;
        if (auto chat = Chat::from_json(*json)) chats.push_back(std::move(*chat));
    }
    // Times are whole seconds, so ties can happen; the stable sort leaves tied chats in the order
    // the folder gave them.
    std::stable_sort(chats.begin(), chats.end(), [](const Chat& a, const Chat& b) { return a.updated > b.updated; });
    Json list = Json::array();
    for (const auto& c : chats) list.push_back(chat_summary(c));
    return list;
}

Result<void> rename_chat(std::string_view id, std::string_view title) {
    // The full chat is read because write_chat replaces the whole file. `updated` is left alone,
    // so a rename does not move the chat in the list.
    auto chat = TRY(read_chat(id));
    chat.title = text::trim(title);
    return write_chat(chat);
}

Result<void> delete_chat(std::string_view id) {
    // Uses the same id cleaning as saving, so it reaches the file that a save under this id wrote.
    auto file = TRY(chat_file_path(id));
    // A chat that was never saved is already gone; any other failure is the caller's to hear.
    TRY(remove_vault_file(file));
    return {};
}

HARLUM_MODULE(chats) {
    reg.command(make_command("chats_list", Mode::Sync, {}, [](App&) { return list_chats(); }));
    // Gives the whole chat with its messages, whereas listing and saving answer with summaries.
    reg.command(make_command("chats_read", Mode::Sync, {"id"}, [](App&, std::string id) -> Result<Json> {
        auto chat = TRY(read_chat(id));
        return chat.to_json();
    }));
    reg.command(make_command("chats_save", Mode::Sync, {"id", "model", "messages", "title"},
                             [](App&, std::string id, std::string model, std::vector<ChatTurn> messages,
                                std::optional<std::string> title) {
                                 return save_chat(id, model, std::move(messages), std::move(title));
                             }));
    reg.command(make_command("chats_rename", Mode::Sync, {"id", "title"},
                             [](App&, std::string id, std::string title) { return rename_chat(id, title); }));
    reg.command(make_command("chats_delete", Mode::Sync, {"id"}, [](App&, std::string id) { return delete_chat(id); }));
}

}  // namespace harlum
