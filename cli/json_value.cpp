/*
 * Builds CJsonValue trees through static factories that set the kind and the payload field it
 * uses, then renders a tree in one of two ways. WriteJsonTo writes indented JSON, passing every
 * string through DisplayText or SanitizeUtf8 and then AppendEscaped. WriteTextTo writes "key:
 * value" lines and uses ScalarText for leaves. CArrayWriter calls the same helpers one item at a
 * time, with first_ choosing the opening bracket or the separator, so its Item outputs followed by
 * End give the same bytes as WriteJson or WriteText of the whole array.
 */
#include "cli/json_value.h"

#include <cstdio>

#include "foundation/utf8.h"

// A Bool keeps its value in int_ as 1 or 0, and BoolValue reads it back as int_ != 0.
CJsonValue CJsonValue::Bool(bool value) {
    CJsonValue v;
    v.kind_ = EKind::Bool;
    v.int_ = value ? 1 : 0;
    return v;
}

CJsonValue CJsonValue::Int(int64_t value) {
    CJsonValue v;
    v.kind_ = EKind::Int;
    v.int_ = value;
    return v;
}

CJsonValue CJsonValue::Text(std::string bytes) {
    CJsonValue v;
    v.kind_ = EKind::Text;
    v.text_ = std::move(bytes);
    return v;
}

// Differs from Text only in kind, and that kind makes DisplayText sanitize rather than repair
// these bytes.
CJsonValue CJsonValue::Utf8(std::string bytes) {
    CJsonValue v;
    v.kind_ = EKind::Utf8;
    v.text_ = std::move(bytes);
    return v;
}

CJsonValue CJsonValue::Array() {
    CJsonValue v;
    v.kind_ = EKind::Array;
    return v;
}

CJsonValue CJsonValue::Object() {
    CJsonValue v;
    v.kind_ = EKind::Object;
    return v;
}

// Does not check the kind. The returned reference lets a caller fill a nested container in place,
// but it becomes invalid after the next Push on this value because the vector may reallocate.
CJsonValue& CJsonValue::Push(CJsonValue value) {
    items_.push_back(std::move(value));
    return items_.back();
}

// Appends without looking for an existing key, so setting the same key twice writes it twice, in
// the order it was set.
CJsonValue& CJsonValue::Set(std::string key, CJsonValue value) {
    members_.emplace_back(std::move(key), std::move(value));
    return members_.back().second;
}

namespace {

void AppendEscaped(std::string& out, const std::string& utf8) {
    out += '"';
    for (char c : utf8) {
        // Compared as unsigned so that bytes 0x80 and above are not taken for negative chars below
        // 0x20.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", u);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::string DisplayText(const CJsonValue& v) {
    // Text bytes go through RepairUtf8 and all other bytes through SanitizeUtf8, so both string
    // kinds come out as valid UTF-8, each by its own rule.
    return v.Kind() == CJsonValue::EKind::Text ? RepairUtf8(v.Bytes()) : SanitizeUtf8(v.Bytes());
}

// indent is the column where the value starts, and the caller has already written that padding.
// Children go at indent+2 and the closing bracket returns to indent: an array at indent 2 puts its
// items at 4 spaces and its "]" at 2.
void WriteJsonTo(std::string& out, const CJsonValue& v, int indent) {
    const std::string pad(static_cast<size_t>(indent + 2), ' ');
    switch (v.Kind()) {
        case CJsonValue::EKind::Null: out += "null"; break;
        case CJsonValue::EKind::Bool: out += v.BoolValue() ? "true" : "false"; break;
        case CJsonValue::EKind::Int: out += std::to_string(v.IntValue()); break;
        case CJsonValue::EKind::Text:
        case CJsonValue::EKind::Utf8: AppendEscaped(out, DisplayText(v)); break;
        case CJsonValue::EKind::Array:
            // An empty container stays on one line, as "[]" or "{}".
            if (v.Items().empty()) {
                out += "[]";
                break;
            }
            out += "[\n";
            for (size_t i = 0; i < v.Items().size(); ++i) {
                out += pad;
                WriteJsonTo(out, v.Items()[i], indent + 2);
                // Every item except the last is followed by a comma.
                out += i + 1 < v.Items().size() ? ",\n" : "\n";
            }
            out.append(static_cast<size_t>(indent), ' ');
            out += ']';
            break;
        case CJsonValue::EKind::Object:
            if (v.Members().empty()) {
                out += "{}";
                break;
            }
            out += "{\n";
            for (size_t i = 0; i < v.Members().size(); ++i) {
                out += pad;
                // Keys are always sanitized, never repaired, whatever kind the member's value has.
                AppendEscaped(out, SanitizeUtf8(v.Members()[i].first));
                out += ": ";
                WriteJsonTo(out, v.Members()[i].second, indent + 2);
                out += i + 1 < v.Members().size() ? ",\n" : "\n";
            }
            out.append(static_cast<size_t>(indent), ' ');
            out += '}';
            break;
    }
}

// Turns a leaf into a single text: null becomes "-", a bool becomes "yes" or "no", an int is
// written in decimal, and strings go through DisplayText.
std::string ScalarText(const CJsonValue& v) {
    switch (v.Kind()) {
        case CJsonValue::EKind::Null: return "-";
        case CJsonValue::EKind::Bool: return v.BoolValue() ? "yes" : "no";
        case CJsonValue::EKind::Int: return std::to_string(v.IntValue());
        default: return DisplayText(v);
    }
}

// A multi-line text continues on lines indented like its first.
void AppendScalarLines(std::string& out, const std::string& text, const std::string& pad) {
    // Adds pad after each newline so that continuation lines line up, and ends with a newline.
    // With pad "  ", "a\nb" becomes "a\n  b\n".
    for (char c : text) {
        out += c;
        if (c == '\n') out += pad;
    }
    out += '\n';
}

// An object member that is a container prints as "key:" followed by its children two columns
// deeper. A scalar member prints as one "key: value" line. Containers inside an array stay at the
// same indent, separated by blank lines, and scalars in an array print one per line.
void WriteTextTo(std::string& out, const CJsonValue& v, int indent) {
    const std::string pad(static_cast<size_t>(indent), ' ');
    if (v.Kind() == CJsonValue::EKind::Object) {
        for (const auto& [key, child] : v.Members()) {
            if (child.IsContainer()) {
                out += pad + key + ":\n";
                WriteTextTo(out, child, indent + 2);
            } else {
                out += pad + key + ": ";
                // Continuation lines of a scalar are indented two columns past the key.
                AppendScalarLines(out, ScalarText(child), pad + "  ");
            }
        }
    } else if (v.Kind() == CJsonValue::EKind::Array) {
        bool first = true;
        for (const CJsonValue& child : v.Items()) {
            if (child.IsContainer()) {
                // A blank line goes before every container record except the first.
                if (!first) out += '\n';
                WriteTextTo(out, child, indent);
            } else {
                out += pad;
                AppendScalarLines(out, ScalarText(child), pad);
            }
            first = false;
        }
    } else {
        out += pad;
        AppendScalarLines(out, ScalarText(v), pad);
    }
}

}  // namespace

// Utf8SequenceLength gives the length of a valid sequence at the front, or 0 if there is none. On
// 0, a single byte is replaced by U+FFFD and the scan resumes at the next byte, so "\xC3(" becomes
// U+FFFD followed by "(".
std::string SanitizeUtf8(const std::string& bytes) {
    std::string out;
    // Reserving the input size is only a starting point, since each U+FFFD takes three bytes.
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = Utf8SequenceLength(std::string_view(bytes).substr(i));
        if (length == 0) {
            AppendUtf8(out, 0xFFFD);
            ++i;
        } else {
            out.append(bytes, i, length);
            i += length;
        }
    }
    return out;
}

std::string WriteJson(const CJsonValue& value) {
    std::string out;
    WriteJsonTo(out, value, 0);
    // The trailing newline is added only at the top level, never after nested values.
    out += '\n';
    return out;
}

std::string WriteText(const CJsonValue& value) {
    std::string out;
    // No newline is added here, because AppendScalarLines already ends every line.
    WriteTextTo(out, value, 0);
    return out;
}

std::string CArrayWriter::Item(const CJsonValue& item) {
    std::string out;
    if (json_) {
        // The first item opens the bracket and later items start with a comma. Each item is
        // written at indent 2, as WriteJsonTo places the direct children of a top-level array.
        out += first_ ? "[\n  " : ",\n  ";
        WriteJsonTo(out, item, 2);
    } else if (item.IsContainer()) {
        if (!first_) out += '\n';
        WriteTextTo(out, item, 0);
    } else {
        AppendScalarLines(out, ScalarText(item), "");
    }
    first_ = false;
    return out;
}

std::string CArrayWriter::End() const {
    if (!json_) return {};
    // Returns "[]\n" when no item was written, and otherwise closes the array after the last item.
    return first_ ? "[]\n" : "\n]\n";
}
