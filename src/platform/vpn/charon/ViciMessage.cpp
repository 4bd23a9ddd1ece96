/*
 * Turns a packet held as a tree of sections into the daemon's byte format and back. Encoding
 * measures the message first, then a Writer fills one buffer reserved at that size, and the
 * packet's length is put into its first four bytes at the end. Decoding walks a view of the bytes
 * with a Reader that consumes from the front and recurses into nested sections. Both pass a fault
 * up the call chain as false while its text waits in error(), which the public functions turn into
 * the unexpected result.
 */
#include "platform/vpn/Describe.h"
#include "platform/vpn/charon/ViciMessage.h"

#include <cstring>


namespace kelo::platform {
namespace {

enum Element : std::uint8_t {
    SectionStart = 1,
    SectionEnd = 2,
    KeyValue = 3,
    ListStart = 4,
    ListItem = 5,
    ListEnd = 6,
};

// The largest numbers a one-byte and a two-byte length can hold. A longer text would have its
// length cut short, and the rest of it would be read as elements.
constexpr std::size_t nameLimit = 0xff;
constexpr std::size_t valueLimit = 0xffff;
// Reader::section calls itself for each nested section, so this bounds the stack that received
// bytes can use up. The message itself is depth 0: 64 levels inside it pass, the 65th is refused.
constexpr int nestingLimit = 64;

// The size of a section's elements on the wire.
std::size_t encodedSize(const ViciSection& section)
{
    // Must add up the same bytes that Writer::entry writes: with a smaller sum the buffer would
    // grow while being filled and leave an unwiped copy behind. Key "a" with value "b" takes 2 + 1
    // + 2 + 1 = 6 bytes; a list "a" of "b" and "c" takes 3 + 4 + 4 + 1 = 12.
    std::size_t size = 0;
    for (const auto& entry : section.entries) {
        size += 2 + entry.name.size(); // element type, name length, name
        if (const auto* text = std::get_if<std::string>(&entry.value))
            size += 2 + text->size();
        else if (const auto* items = std::get_if<std::vector<std::string>>(&entry.value)) {
            for (const auto& item : *items)
                size += 3 + item.size();
            size += 1;
        } else
            size += encodedSize(std::get<ViciSection>(entry.value)) + 1;
    }
    return size;
}

class Writer {
public:
    explicit Writer(std::size_t size) { m_out.reserve(size); }
    ~Writer() { ::explicit_bzero(m_out.data(), m_out.size()); }

    void byte(std::uint8_t value) { m_out.push_back(char(value)); }

    // High byte first: 300 becomes 1, 44. Higher bits are dropped, so value() checks the size
    // beforehand.
    void u16(std::size_t value)
    {
        byte(std::uint8_t(value >> 8));
        byte(std::uint8_t(value));
    }

    bool name(std::string_view text)
    {
        if (text.size() > nameLimit)
            return fail(describe("the name \"", text.substr(0, 16), "…\" is longer than ", nameLimit, " bytes"));
        byte(std::uint8_t(text.size()));
        m_out.append(text);
        return true;
    }

    bool value(std::string_view text)
    {
        // The error gives the size and not the text, since a value may be a secret.
        if (text.size() > valueLimit)
            return fail(describe("a value of ", text.size(), " bytes is longer than ", valueLimit));
        u16(text.size());
        m_out.append(text);
        return true;
    }

    bool section(const ViciSection& section)
    {
        for (const auto& entry : section.entries) {
            // The type the variant holds picks the entry() overload. `this->` is needed because
            // the loop variable hides the member of the same name.
            const bool written = std::visit([&](const auto& value) { return this->entry(entry.name, value); }, entry.value);
            if (!written)
                return false;
        }
        return true;
    }

    std::string& out() { return m_out; }
    const std::string& error() const { return m_error; }

private:
    bool entry(const std::string& key, const std::string& text)
    {
        byte(KeyValue);
        return name(key) && value(text);
    }

    bool entry(const std::string& key, const std::vector<std::string>& items)
    {
        byte(ListStart);
        if (!name(key))
            return false;
        for (const auto& item : items) {
            byte(ListItem);
            if (!value(item))
                return false;
        }
        byte(ListEnd);
        return true;
    }

    bool entry(const std::string& key, const ViciSection& nested)
    {
        // section() writes just the entries, so the start, name and end that frame a nested
        // section are written here. The outermost message has no such frame.
        byte(SectionStart);
        if (!name(key) || !section(nested))
            return false;
        byte(SectionEnd);
        return true;
    }

    bool fail(std::string error)
    {
        m_error = std::move(error);
        return false;
    }

    std::string m_out;
    std::string m_error;
};

// Reads elements; the first fault ends the reading and is kept as the error.
class Reader {
public:
    explicit Reader(std::string_view in)
        : m_in(in)
    {
    }

    bool atEnd() const { return m_in.empty(); }
    const std::string& error() const { return m_error; }

    bool byte(std::uint8_t& value)
    {
        if (m_in.empty())
            return fail("it ends in the middle of an element");
        value = std::uint8_t(m_in.front());
        m_in.remove_prefix(1);
        return true;
    }

    bool bytes(std::size_t count, std::string& text)
    {
        // substr would quietly shorten a count that runs past the end, and remove_prefix must not
        // be given more than is left, so the length is checked first.
        if (m_in.size() < count)
            return fail(describe("a length of ", count, " runs past its end"));
        text.assign(m_in.substr(0, count));
        m_in.remove_prefix(count);
        return true;
    }

    bool name(std::string& text)
    {
        std::uint8_t length = 0;
        return byte(length) && bytes(length, text);
    }

    bool value(std::string& text)
    {
        std::uint8_t high = 0;
        std::uint8_t low = 0;
        // The && keeps the two bytes in wire order and stops at the first one missing. Bytes 1 and
        // 44 give 256 + 44 = 300.
        return byte(high) && byte(low) && bytes(std::size_t(high) << 8 | low, text);
    }

    // Elements up to the end of input (depth 0) or the section end that closes this section.
    bool section(int depth, ViciSection& section)
    {
        if (depth > nestingLimit)
            return fail(describe("its sections nest deeper than ", nestingLimit));
        while (!atEnd()) {
            std::uint8_t element = 0;
            byte(element);
            // A section end carries no name, so it is handled before one is read.
            if (element == SectionEnd) {
                if (depth == 0)
                    return fail("it closes a section it never opened");
                return true;
            }
            // The name is read before the element type is checked, so an unknown type close to the
            // end of the input may be reported as a bad length instead.
            std::string key;
            if (!name(key))
                return false;
            switch (element) {
            case KeyValue: {
                std::string text;
                if (!value(text))
                    return false;
                section.add(std::move(key), std::move(text));
                break;
            }
            case ListStart: {
                std::vector<std::string> items;
                if (!list(items))
                    return false;
                section.addList(std::move(key), std::move(items));
                break;
            }
            case SectionStart: {
                ViciSection nested;
                // Returns with the matching section end already consumed, so this loop goes on
                // with the element after it.
                if (!this->section(depth + 1, nested))
                    return false;
                section.addSection(std::move(key), std::move(nested));
                break;
            }
            default:
                return fail(describe("it holds element type ", int(element), " where a key, list or section belongs"));
            }
        }
        if (depth != 0)
            return fail("a section is never closed");
        return true;
    }

private:
    // Called with the list start and name already consumed; takes everything up to and including
    // the list end. A key or a section inside a list is an error.
    bool list(std::vector<std::string>& items)
    {
        for (;;) {
            std::uint8_t element = 0;
            if (atEnd())
                return fail("a list is never closed");
            byte(element);
            if (element == ListEnd)
                return true;
            if (element != ListItem)
                return fail(describe("it holds element type ", int(element), " inside a list"));
            std::string item;
            if (!value(item))
                return false;
            items.push_back(std::move(item));
        }
    }

    bool fail(std::string error)
    {
        m_error = std::move(error);
        return false;
    }

    std::string_view m_in;
    std::string m_error;
};

// An entry of the right name but another kind is passed over and the search goes on. The pointer
// leads into `entries`, so it must not be used after that vector has changed.
template<typename T>
const T* find(const std::vector<ViciEntry>& entries, std::string_view name)
{
    for (const auto& entry : entries) {
        if (entry.name == name) {
            if (const auto* value = std::get_if<T>(&entry.value))
                return value;
        }
    }
    return nullptr;
}

} // namespace

// Appends without looking for the name: a duplicate is kept and encoded, while value() finds the
// first. Returning the section lets calls be chained.
ViciSection& ViciSection::add(std::string key, std::string value)
{
    entries.push_back({ std::move(key), std::move(value) });
    return *this;
}

ViciSection& ViciSection::addList(std::string name, std::vector<std::string> items)
{
    entries.push_back({ std::move(name), std::move(items) });
    return *this;
}

ViciSection& ViciSection::addSection(std::string name, ViciSection section)
{
    entries.push_back({ std::move(name), std::move(section) });
    return *this;
}

const std::string* ViciSection::value(std::string_view key) const
{
    return find<std::string>(entries, key);
}

const std::vector<std::string>* ViciSection::list(std::string_view name) const
{
    return find<std::vector<std::string>>(entries, name);
}

const ViciSection* ViciSection::section(std::string_view name) const
{
    return find<ViciSection>(entries, name);
}

// Encoder and decoder both ask here whether a name follows the type byte, so the two cannot
// disagree about where the message starts.
bool isNamed(ViciPacketType type)
{
    return type == ViciPacketType::CommandRequest || type == ViciPacketType::EventRegister
        || type == ViciPacketType::EventUnregister || type == ViciPacketType::Event;
}

std::expected<std::string, std::string> encodePacket(const ViciPacket& packet)
{
    return encodePacket(packet.type, packet.name, packet.message);
}

std::expected<std::string, std::string> encodePacket(ViciPacketType type, std::string_view name, const ViciSection& message)
{
    // For an unnamed type, a name that was passed in is left out without an error.
    const bool named = isNamed(type);
    Writer writer(4 + 1 + (named ? 1 + name.size() : 0) + encodedSize(message));
    for (int i = 0; i < 4; ++i)
        writer.byte(0); // the length, filled in below
    writer.byte(std::uint8_t(type));
    if (named && !writer.name(name))
        return std::unexpected(writer.error());
    if (!writer.section(message))
        return std::unexpected(writer.error());
    auto& out = writer.out();
    // The prefix does not count itself, so the limit applies to what follows it.
    const std::size_t length = out.size() - 4;
    if (length > viciPacketLimit)
        return std::unexpected(describe("the packet of ", length, " bytes is longer than ", viciPacketLimit));
    // Big-endian, with shifts of 24, 16, 8 and 0: a length of 300 becomes 0, 0, 1, 44.
    for (int i = 0; i < 4; ++i)
        out[i] = char(std::uint8_t(length >> (24 - 8 * i)));
    // `out` is a reference, which a plain return would copy. The move hands the filled buffer to
    // the caller, and wiping it is then the caller's task.
    return std::move(out);
}

std::expected<ViciPacket, std::string> decodePacket(std::string_view bytes)
{
    if (bytes.size() > viciPacketLimit)
        return std::unexpected(describe("the packet of ", bytes.size(), " bytes is longer than ", viciPacketLimit));
    Reader reader(bytes);
    std::uint8_t type = 0;
    if (!reader.byte(type))
        return std::unexpected("the packet is empty");
    // The enum runs from 0 to Event without a gap, so this one comparison before the cast covers
    // every type.
    if (type > std::uint8_t(ViciPacketType::Event))
        return std::unexpected(describe("the packet type ", int(type), " is unknown"));
    ViciPacket packet { ViciPacketType(type), {}, {} };
    if (isNamed(packet.type) && !reader.name(packet.name))
        return std::unexpected(reader.error());
    // An empty message is valid: at depth 0, section() succeeds at once when no input is left.
    if (!reader.section(0, packet.message))
        return std::unexpected(reader.error());
    return packet;
}

} // namespace kelo::platform
