// The XML reader on any text, then every search over what it produced.
#include <string>

#include "foundation/errors.h"
#include "foundation/xml_reader.h"
#include "fuzz/fuzz_targets.h"

int FuzzXmlReader(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes: the reader must not look past its length.
    const std::string text(reinterpret_cast<const char*>(data), size);
    CXmlDocument document;
    try {
        ParseXml(document, text.data(), text.size());
    } catch (const CError&) {
        // Rejected documents keep the nodes read so far; search those too.
    }
    // Searches are linear; a bounded number keeps each input fast.
    for (int32_t i = 0; i < document.Count() && i < 32; ++i) {
        const CXmlNode* node = document.At(i);
        if (!node->isTag) continue;
        const std::string name = node->text.substr(0, node->text.find(' '));
        const CXmlNode* found = FindElement(document, name.c_str(), nullptr, node);
        if (found != nullptr) (void)ElementText(document, found);
        const CXmlNode* parent = node->parent >= 0 ? document.At(node->parent) : nullptr;
        (void)FindElement(document, name.c_str(), "", nullptr, parent);
        (void)FindElementIndex(document, name.c_str(), "x", i, node->parent);
        (void)ElementText(document, node);
    }
    (void)document.At(-1);
    (void)document.At(document.Count());
    FreeXml(document);
    return 0;
}
