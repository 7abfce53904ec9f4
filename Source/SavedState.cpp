// SPDX-License-Identifier: GPL-3.0-or-later
#include "SavedState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace
{
// Checks the text of a blob before JUCE parses it, for three inputs that
// JUCE's own functions do not survive:
// - bytes that are not valid UTF-8 make its decoder read past the end of the
//   text (such text is not well-formed XML either);
// - a processing instruction ("<?...?>") inside an element and followed by
//   text makes its XML parser loop forever;
// - a hexadecimal character reference ("&#x41") whose digits run to the end
//   of the text, without its closing ';', makes its XML parser step over the
//   text's terminating zero and read past it (JUCE writes character
//   references in decimal only, and always closed).
// A saved state never holds any of these: its text is UTF-8, has no
// processing instruction besides the XML declaration at its start, and no
// hexadecimal character reference. A blob that fails the check is ignored,
// like any other that cannot be parsed. Only the bytes that JUCE reads are
// checked: the text ends at the length field, the end of the data or the
// first zero byte.
bool textIsSafeToParse (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true; // too short to hold any text

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return true;

    const auto* text = static_cast<const char*> (data) + 8;
    const auto available = juce::jmin (sizeInBytes - 8, length);
    if (! juce::CharPointer_UTF8::isValidString (text, available))
        return false;

    const std::string_view view (text, (size_t) (std::find (text, text + available, '\0') - text));

    for (auto reference = view.find ("&#"); reference != std::string_view::npos;
         reference = view.find ("&#", reference + 2))
    {
        if (reference + 2 >= view.size() || (view[reference + 2] != 'x' && view[reference + 2] != 'X'))
            continue;
        const auto digitsEnd = view.find_first_not_of ("0123456789abcdefABCDEF", reference + 3);
        if (digitsEnd == std::string_view::npos)
            return false;
    }
    auto instruction = view.find ("<?");
    if (instruction != std::string_view::npos && instruction == view.find_first_not_of (" \t\r\n"))
    {
        const auto declarationEnd = view.find ("?>", instruction + 2);
        if (declarationEnd == std::string_view::npos)
            return true; // an unterminated declaration fails to parse
        instruction = view.find ("<?", declarationEnd + 2);
    }
    return instruction == std::string_view::npos;
}

// JUCE's number reader gathers a decimal exponent in an int without a bound,
// so a value such as "1e99999999999" overflows it: undefined behaviour, and in
// practice a wrapped exponent that can turn an infinite value into a finite
// one. An exponent of ten or more significant digits can only mean infinity or
// zero; such a text is read here instead, and JUCE never sees it.
std::optional<double> readOversizedExponent (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    bool nonZeroMantissa = false;
    for (bool point = false;; ++p)
    {
        if (p.isDigit())
            nonZeroMantissa = nonZeroMantissa || *p != '0';
        else if (*p == '.' && ! point)
            point = true;
        else
            break;
    }

    if (*p != 'e' && *p != 'E')
        return std::nullopt;
    ++p;
    bool negativeExponent = false;
    if (*p == '-' || *p == '+')
        negativeExponent = (p.getAndAdvance() == '-');

    int significantDigits = 0;
    for (; p.isDigit(); ++p)
        if (significantDigits > 0 || *p != '0')
            ++significantDigits;

    if (significantDigits < 10)
        return std::nullopt;

    const double magnitude = (nonZeroMantissa && ! negativeExponent) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

// Makes the elements of a state about to be loaded safe for the parameters
// they connect to. On a load, JUCE connects a parameter to the last child of
// the root whose "id" is the parameter's, whatever the child's tag, so every
// such child is checked:
// - a "value" that reads as NaN or infinity (as the parameter would read it:
//   "nan", "inf", "1e999", ...) would reach the parameter and the engine as a
//   non-finite number. It counts as missing, so the parameter takes its default;
// - a finite value outside the parameter's range is written as the nearest end
//   of the range. The parameter would clamp it to exactly that anyway, but the
//   tree keeps the loaded text until the value next changes, and it would be
//   saved again as it came.
// - an attribute given twice (for example "value" twice) keeps only its first
//   occurrence: the parameter reads the first, but the next save would write
//   the last, and removing or replacing the first would expose the second.
// Elements that no parameter connects to, and everything else in the tree, are
// kept exactly as loaded.
void sanitiseLoadedValues (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters)
{
    static const juce::Identifier idProperty { "id" }, valueProperty { "value" };

    for (auto child : state)
    {
        const auto* param = parameters.getParameter (child[idProperty].toString());
        if (param == nullptr)
            continue;

        juce::NamedValueSet firstOfEach;
        for (int i = 0; i < child.getNumProperties(); ++i)
            if (const auto name = child.getPropertyName (i); ! firstOfEach.contains (name))
                firstOfEach.set (name, child[name]);
        if (firstOfEach.size() != child.getNumProperties())
        {
            child.removeAllProperties (nullptr);
            for (const auto& property : firstOfEach)
                child.setProperty (property.name, property.value, nullptr);
        }

        const auto* value = child.getPropertyPointer (valueProperty);
        if (value == nullptr)
            continue;

        double number;
        if (const auto oversized = readOversizedExponent (value->toString()))
        {
            number = *oversized;
            child.setProperty (valueProperty, number, nullptr); // a number: no text left to read
        }
        else
        {
            number = static_cast<double> (*value);
        }

        const auto loaded = static_cast<float> (number);
        const auto& range = param->getNormalisableRange();

        if (! std::isfinite (loaded))
            child.removeProperty (valueProperty, nullptr);
        else if (loaded < range.start)
            child.setProperty (valueProperty, range.start, nullptr);
        else if (loaded > range.end)
            child.setProperty (valueProperty, range.end, nullptr);
    }
}
} // namespace

void saveState (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || ! textIsSafeToParse (data, sizeInBytes))
        return nullptr;

    return juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
}

bool loadState (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes)
{
    // The root tag is compared, ignoring case, with the tree's type. The type
    // is the constant rather than read from parameters.state, which another
    // thread may be replacing at this moment.
    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (stateType))
        return false;

    auto state = juce::ValueTree::fromXml (*xml);
    sanitiseLoadedValues (state, parameters);
    parameters.replaceState (state);
    return true;
}
