#pragma once
// The result of a command as a small value tree, written either as one JSON
// document or as readable text. Strings are UTF-8 of two kinds: application
// texts (tag values, texts of web services), whose bytes that are not UTF-8
// are shown as their ISO-8859-1 characters, and paths, the file system's
// bytes, whose invalid sequences are shown as U+FFFD.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CJsonValue {
public:
    enum class EKind { Null, Bool, Int, Text, Utf8, Array, Object };

    CJsonValue() = default;
    static CJsonValue Null() { return CJsonValue(); }
    static CJsonValue Bool(bool value);
    static CJsonValue Int(int64_t value);
    // Application text (tag values, texts decoded from web services).
    static CJsonValue Text(std::string bytes);
    // UTF-8 text (paths, messages); invalid sequences are shown as U+FFFD.
    static CJsonValue Utf8(std::string bytes);
    static CJsonValue Array();
    static CJsonValue Object();

    EKind Kind() const { return kind_; }
    bool IsContainer() const { return kind_ == EKind::Array || kind_ == EKind::Object; }

    // Array: appends. Object: appends a member (keys in insertion order).
    CJsonValue& Push(CJsonValue value);
    CJsonValue& Set(std::string key, CJsonValue value);

    const std::vector<CJsonValue>& Items() const { return items_; }
    const std::vector<std::pair<std::string, CJsonValue>>& Members() const { return members_; }
    bool BoolValue() const { return int_ != 0; }
    int64_t IntValue() const { return int_; }
    const std::string& Bytes() const { return text_; }

private:
    EKind kind_ = EKind::Null;
    int64_t int_ = 0;
    std::string text_;
    std::vector<CJsonValue> items_;
    std::vector<std::pair<std::string, CJsonValue>> members_;
};

// Valid UTF-8 passes; every byte of an invalid sequence becomes U+FFFD.
std::string SanitizeUtf8(const std::string& bytes);

// One JSON document, indented by two spaces, ending with a newline.
std::string WriteJson(const CJsonValue& value);
// Readable text: "key: value" lines, nested values indented, records of an
// array separated by blank lines.
std::string WriteText(const CJsonValue& value);

// Writes an array item by item, in the bytes WriteJson or WriteText give for
// the whole array, so that a long result is never held as one document.
class CArrayWriter {
public:
    explicit CArrayWriter(bool json) : json_(json) {}
    // The text of the next item, and of the separator before it.
    std::string Item(const CJsonValue& item);
    // The text that ends the array.
    std::string End() const;

private:
    bool json_;
    bool first_ = true;
};
