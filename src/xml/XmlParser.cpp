#include "xml/XmlParser.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

inline bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that stop the scans: kText for "<" and ">" (the end of a text), kTag
// for the bytes a tag scan looks at; kReference marks "&", which a text scan
// notes on its way.
enum : uint8_t { kText = 1, kTag = 2, kReference = 4 };
struct StopTable {
    uint8_t at[256] = {};
    constexpr StopTable() {
        at[static_cast<unsigned char>('<')] = kText | kTag;
        at[static_cast<unsigned char>('>')] = kText | kTag;
        at[static_cast<unsigned char>('"')] = kTag;
        at[static_cast<unsigned char>('\'')] = kTag;
        at[static_cast<unsigned char>('&')] = kTag | kReference;
    }
};
constexpr StopTable kStops;

inline bool Stops(char c, uint8_t which) { return kStops.at[static_cast<unsigned char>(c)] & which; }

// The first byte of [p, end) that stops a text scan ("<" or ">"), or end;
// *references tells whether a "&" stands before it. Sixteen bytes at a time
// where the processor can.
inline const char* TextStop(const char* p, const char* end, bool* references) {
    bool seen = false;
#ifdef __SSE2__
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned stops = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lt), _mm_cmpeq_epi8(bytes, gt))));
        const unsigned amps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, amp)));
        if (stops) {
            const unsigned before = (stops & (0u - stops)) - 1; // the bytes before the first stop
            *references = seen || (amps & before) != 0;
            return p + __builtin_ctz(stops);
        }
        seen = seen || amps != 0;
    }
#endif
    uint8_t flags = 0;
    for (; p < end; ++p) {
        const uint8_t stop = kStops.at[static_cast<unsigned char>(*p)];
        if (stop & kText) break;
        flags |= stop;
    }
    *references = seen || (flags & kReference) != 0;
    return p;
}

// The first byte of [p, end) that a tag scan looks at, or end.
inline const char* TagStop(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
    const __m128i quote = _mm_set1_epi8('"'), apostrophe = _mm_set1_epi8('\'');
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lt), _mm_cmpeq_epi8(bytes, gt)),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, apostrophe))),
            _mm_cmpeq_epi8(bytes, amp));
        if (const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(hits))) return p + __builtin_ctz(stops);
    }
#endif
    while (p < end && !Stops(*p, kTag)) ++p;
    return p;
}

inline bool Begins(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

inline bool BeginsAt(const char* p, const char* end, std::string_view prefix) {
    return static_cast<size_t>(end - p) >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

bool BeginsNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

// Elements of the SOAP envelope are transparent: their tags are skipped.
inline bool IsSoap(std::string_view name) {
    if (name.size() < 5 || (name[0] | 0x20) != 's' || (name[1] | 0x20) != 'o') return false;
    return BeginsNoCase(name, "soap:") || BeginsNoCase(name, "soapenv:") || BeginsNoCase(name, "soap-env:");
}

std::string_view Trim(std::string_view text) {
    size_t a = 0, b = text.size();
    while (a < b && Blank(text[a])) ++a;
    while (b > a && Blank(text[b - 1])) --b;
    return text.substr(a, b - a);
}

// The bytes with entity and character references decoded. Keeps the view
// when there is nothing to decode; otherwise decodes into room, whose memory
// later calls reuse.
std::string_view Unescaped(std::string_view bytes, std::string& room) {
    if (!std::memchr(bytes.data(), '&', bytes.size())) return bytes;
    room.assign(bytes);
    room.resize(static_cast<size_t>(NString::XmlUnescape(room.data(), static_cast<int>(room.size()))));
    return room;
}

// True when the byte before p, blanks skipped back to the tag's start q, is
// "=": an apostrophe there opens an attribute value.
bool AfterEquals(const char* q, const char* p) {
    while (p > q && Blank(p[-1])) --p;
    return p > q && p[-1] == '=';
}

const char* const kUnclosed = "Not all nodes have been closed";

} // namespace

bool XmlParser::Fail(const NString& message) {
    error_ = message;
    return false;
}

inline bool XmlParser::Indentation(const char* a, const char* b) const {
    if (a == b) return true;
    if (inside_) return false;
    while (a < b && Blank(*a)) ++a;
    return a == b;
}

bool XmlParser::Read(const char* p, const char* end, NString& error) {
    const char* first = p;
    while (first < end && Blank(*first)) ++first;
    bool ok = true;
    if (first < end && *first != '<') {
        ok = Fail("Document not starting with <");
    } else {
        const char* text = p; // start of the pending text
        for (;;) {
            const char* q = TextStop(text, end, &references_);
            if (q == end) {
                ok = Indentation(text, end) || EndText(text, end, false);
                break;
            }
            if (*q == '>') {
                // The sign ends a token that is not a tag.
                ok = Fail("XML format error");
                break;
            }
            if (!Indentation(text, q) && !EndText(text, q, q + 1 < end && q[1] == '/')) {
                ok = false;
                break;
            }
            if (BeginsAt(q, end, "<!--")) text = Comment(q, end);
            else if (BeginsAt(q, end, "<![CDATA[")) text = CData(q, end);
            else text = Tag(q, end);
            if (!text) {
                ok = false;
                break;
            }
        }
        if (ok && current_ != doc_.DocumentNode()) ok = Fail(kUnclosed);
        if (ok && !doc_.Root()) ok = Fail("No root node");
    }
    if (!ok) error = error_;
    return ok;
}

bool XmlParser::EndText(const char* a, const char* b, bool closing) {
    std::string_view text(a, static_cast<size_t>(b - a));
    if (references_) text = Unescaped(text, decoded_);
    if (text.size() >= 12 && Begins(text, "<![CDATA[") && text.substr(text.size() - 3) == "]]>")
        text = text.substr(9, text.size() - 12);
    // An element's own text (from its start tag or a CDATA section up to its
    // end tag) keeps its blanks; any other text is trimmed.
    if (!inside_ || !closing) text = Trim(text);
    if (text.empty()) return true;
    if (!inside_) {
        NString message("Text found outside node: ");
        message.Append(text);
        return Fail(message);
    }
    current_->AppendIn(pool_, NXmlNode::kText, names_.Keep(text));
    return true;
}

const char* XmlParser::Comment(const char* q, const char* end) {
    // The comment ends at the first "-->" after the opening "<!--".
    const std::string_view rest(q + 4, static_cast<size_t>(end - q - 4));
    const size_t close = rest.find("-->");
    if (close == std::string_view::npos) {
        Fail(kUnclosed);
        return nullptr;
    }
    current_->AppendIn(pool_, NXmlNode::kComment, names_.Keep(rest.substr(0, close), true));
    inside_ = false;
    return rest.data() + close + 3;
}

const char* XmlParser::CData(const char* q, const char* end) {
    // Sections nest: each inner "<![CDATA[" needs its own "]]>".
    const char* content = q + 9;
    int depth = 1;
    const char* p = content;
    while (p < end) {
        if (*p == ']' && BeginsAt(p, end, "]]>")) {
            if (--depth == 0) break;
            p += 3;
        } else if (*p == '<' && BeginsAt(p, end, "<![CDATA[")) {
            ++depth;
            p += 9;
        } else {
            ++p;
        }
    }
    if (p >= end) {
        Fail(kUnclosed);
        return nullptr;
    }
    if (current_ == doc_.DocumentNode()) {
        Fail("Too many node closes");
        return nullptr;
    }
    current_->AppendIn(pool_, NXmlNode::kCData, names_.Keep({content, static_cast<size_t>(p - content)}));
    inside_ = true;
    return p + 3;
}

const char* XmlParser::Tag(const char* q, const char* end) {
    // Inside a quoted value "<" and ">" are ordinary bytes. A double quote
    // opens a value anywhere, an apostrophe only after "=" (elsewhere it is a
    // byte of a name); the value runs to the next quote of its own kind.
    char quote = 0;
    bool references = false;
    const char* p = q + 1;
    for (; (p = TagStop(p, end)) < end; ++p) {
        const char c = *p;
        if (c == '&') {
            references = true;
        } else if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || (c == '\'' && AfterEquals(q, p))) {
            quote = c;
        } else if (c == '>') {
            break;
        } else if (c == '<') {
            Fail("< found inside <>");
            return nullptr;
        }
    }
    if (p == end) {
        Fail(kUnclosed);
        return nullptr;
    }
    const std::string_view tag(q, static_cast<size_t>(p + 1 - q));
    references_ = references;
    if (references) return Classify(tag, Unescaped(tag, decodedTag_)) ? p + 1 : nullptr;
    // Most tags start or end an element: tell them by their second byte.
    if (tag[1] != '?' && tag[1] != '!') return (tag[1] == '/' ? EndTag(tag) : StartTag(tag, tag)) ? p + 1 : nullptr;
    return Classify(tag, tag) ? p + 1 : nullptr;
}

bool XmlParser::Classify(std::string_view written, std::string_view tag) {
    const size_t n = tag.size(); // tag runs from "<" to ">"
    if (n >= 5 && Begins(tag, "<?")) return Processing(written, tag);
    if (n > 10 && Begins(tag, "<!DOCTYPE ")) {
        doc_.ReplaceDoctype(names_.Keep(tag.substr(10, n - 11)));
        inside_ = false;
        return true;
    }
    if (n > 11 && Begins(tag, "<!NOTATION ")) {
        current_->AppendIn(pool_, NXmlNode::kNotation, names_.Keep(tag.substr(11, n - 12)));
        inside_ = false;
        return true;
    }
    if (n > 9 && Begins(tag, "<!ENTITY ")) {
        current_->AppendIn(pool_, NXmlNode::kEntity, names_.Keep(tag.substr(9, n - 10)));
        inside_ = false;
        return true;
    }
    if (n >= 7 && Begins(tag, "<!--") && tag.substr(n - 3) == "-->") {
        // Only reachable through references, as in "<!&#45;- x -->".
        current_->AppendIn(pool_, NXmlNode::kComment, names_.Keep(tag.substr(4, n - 7)));
        inside_ = false;
        return true;
    }
    if (Begins(tag, "</")) return EndTag(tag);
    return StartTag(written, tag);
}

bool XmlParser::Processing(std::string_view written, std::string_view tag) {
    std::string_view inner = written.substr(2, written.size() - 3);
    if (!inner.empty() && inner.back() == '?') inner.remove_suffix(1);
    size_t n = 0;
    while (n < inner.size() && !Blank(inner[n])) ++n;
    if (n == 0) return Fail("No name for prcessing instruction");
    NXmlNode* node = current_->AppendIn(pool_, NXmlNode::kProcessing, Name(inner.substr(0, n)));
    if (!ReadAttributes(node, inner.substr(n), true))
        return Fail(NString("Bad attribute for prcessing instruction: ") + NString(tag));
    inside_ = false;
    return true;
}

bool XmlParser::EndTag(std::string_view tag) {
    const std::string_view inner = tag.substr(2, tag.size() - 3);
    size_t n = 0;
    while (n < inner.size() && !Blank(inner[n])) ++n;
    if (n == 0) return Fail("No name for element");
    for (size_t i = n; i < inner.size(); ++i)
        if (!Blank(inner[i])) return Fail("Name is whitespace for element");
    const std::string_view name = inner.substr(0, n);
    if (IsSoap(name)) return true;
    if (current_ == doc_.DocumentNode()) return Fail("Closed document node");
    const std::string_view open = current_->Name().View();
    if (!NameCache::Same(open, name) && NString::CompareNoCase(open, name) != 0) {
        NString message("Name not same as element on close: ");
        message.Append(current_->Name());
        message.Append(" & ");
        message.Append(name);
        return Fail(message);
    }
    current_ = current_->Parent();
    --depth_;
    inside_ = false;
    return true;
}

bool XmlParser::StartTag(std::string_view written, std::string_view tag) {
    const std::string_view inner = written.substr(1, written.size() - 2);
    size_t last = inner.size();
    while (last > 0 && Blank(inner[last - 1])) --last;
    const bool selfClosing = last > 0 && inner[last - 1] == '/';
    const std::string_view body = selfClosing ? inner.substr(0, last - 1) : inner;
    size_t n = 0;
    while (n < body.size() && !Blank(body[n]) && body[n] != '/') ++n;
    if (n == 0) return Fail("Element has no name");
    NString name = Name(body.substr(0, n));
    if (IsSoap(name.View())) return true;

    NXmlNode* element = current_->AppendIn(pool_, NXmlNode::kElement, std::move(name));
    // A later element at the top level replaces the root.
    if (current_ == doc_.DocumentNode()) doc_.ReplaceRoot(element);
    if (!ReadAttributes(element, body.substr(n), false))
        return Fail(NString("Bad attribute on element: ") + NString(tag));
    if (selfClosing) {
        inside_ = false;
        return true;
    }
    if (++depth_ > NXmlDoc::kMaxDepth)
        return Fail(NString("Document nested deeper than ") + NString::FromInt(NXmlDoc::kMaxDepth) + " levels");
    current_ = element;
    inside_ = true;
    return true;
}

NString XmlParser::Name(std::string_view written) {
    return names_.Get(references_ ? Unescaped(written, decoded_) : written);
}

bool XmlParser::ReadAttributes(NXmlNode* node, std::string_view list, bool lenient) {
    // The list is read as written and each name and value is decoded on its
    // own, so a quote written as a reference is a byte of its value.
    const size_t n = list.size();
    size_t i = 0;
    for (;;) {
        while (i < n && Blank(list[i])) ++i;
        if (i == n) return true;
        // The name: the non-blank bytes up to "=".
        const size_t equals = list.find('=', i);
        if (equals == std::string_view::npos) return false;
        std::string_view name = list.substr(i, equals - i);
        NString spaced;
        for (char c : name)
            if (Blank(c)) {
                for (char d : name)
                    if (!Blank(d)) spaced.Append(d);
                name = spaced.View();
                break;
            }
        i = equals + 1;
        while (i < n && Blank(list[i])) ++i;
        if (i == n) return false;

        std::string_view value;
        const char open = list[i];
        if (open == '"' || open == '\'') {
            // The value ends at its own kind of quote before a blank or the
            // end; other quotes of its kind inside it pair up, and quotes of
            // the other kind are ordinary bytes.
            const size_t start = ++i;
            bool paired = false;
            for (; i < n; ++i) {
                if (list[i] != open) continue;
                if (!paired && (i + 1 == n || Blank(list[i + 1]))) break;
                paired = !paired;
            }
            if (i == n) return false;
            value = list.substr(start, i - start);
            ++i;
        } else {
            if (!lenient) return false;
            const size_t start = i;
            while (i < n && !Blank(list[i])) ++i;
            value = list.substr(start, i - start);
        }
        if (references_) value = Unescaped(value, decoded_);
        // The value is kept before the name is decoded into the same room.
        NString kept = names_.Keep(value);
        node->AppendAttribute(Name(name), std::move(kept));
    }
}
