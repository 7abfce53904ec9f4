// SPDX-License-Identifier: GPL-3.0-or-later
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace state_test;

namespace
{
// A processor with every parameter away from its default, and the blob it saves.
struct Fixture
{
    // Each test builds its own Fixture, so one case's load cannot leak into the next. The values
    // go through setValueNotifyingHost after convertTo0to1, so they land as a host change would
    // and are snapped by each parameter's range.
    Fixture() { setValues (p, nonDefaultValues()); }

    TolvexAudioProcessor p;
};

// Returns the (id, value) pairs in document order. It only sees elements written exactly as the
// plug-in writes them: a PARAM tag, id before value, double quotes, and a "/>" close with no
// space.
std::vector<std::pair<std::string, std::string>> paramElements (const std::string& text)
{
    // For example, <PARAM id="mix" value="10"/> yields ("mix", "10"). An element with another tag,
    // a missing value or extra attributes is not matched.
    static const std::regex element (R"re(<PARAM id="([^"]*)" value="([^"]*)"/>)re");
    std::vector<std::pair<std::string, std::string>> found;
    for (std::sregex_iterator it (text.begin(), text.end(), element), end; it != end; ++it)
        found.emplace_back ((*it)[1], (*it)[2]);
    return found;
}
} // namespace

TEST (State, FreshBlobLayout)
{
    // A fresh processor, so every saved value should be the parameter's default.
    TolvexAudioProcessor p;
    juce::MemoryBlock blob;
    blob.setSize (4096);
    // The 4096 bytes of 0xff would still show in the size or the tail if saving only overwrote the
    // front of the block.
    blob.fillWith (0xff); // the block's old content must be replaced, not kept
    p.getStateInformation (blob);

    // The frame is 4 magic bytes, a 4-byte length, the text and one trailing zero. So a 100-byte
    // text gives a 109-byte blob, and anything of 9 bytes or fewer holds no text.
    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length is stored little-endian. For example, bytes 0x10 0x02 0x00 0x00 read as 0x210,
    // which is 528.
    const uint32_t length = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16)
                            | ((uint32_t) bytes[7] << 24);
    EXPECT_EQ (length, blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text = xmlText (blob);
    EXPECT_EQ (text.size(), length);
    // The text must hold no zero byte and no line break or tab, so the saved XML is a single line.
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find_first_of ("\r\n\t"), std::string::npos);
    // rfind from position 0 only matches at the start, so this is a starts-with check.
    EXPECT_EQ (text.rfind (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>)", 0), 0u) << text;
    EXPECT_TRUE (text.ends_with ("</PARAMETERS>")) << text;

    // Ten elements in ascending id order, each holding the default value.
    const auto elements = paramElements (text);
    // Sorted by plain byte comparison, so "speed" < "speedSynced" < "sync". This is not the host
    // order listed in parameterIds.
    const std::vector<std::string> ids { "color", "delay",  "feedback",    "lfo",  "mix",
                                         "output", "speed", "speedSynced", "sync", "width" };
    ASSERT_EQ (elements.size(), ids.size()) << text;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        EXPECT_EQ (elements[i].first, ids[i]);
        auto* param = p.parameters.getParameter (juce::String (ids[i]));
        // The default is stored normalised, so convertFrom0to1 maps it back to the real range
        // before comparing it with the saved text.
        EXPECT_FLOAT_EQ (std::stof (elements[i].second), param->convertFrom0to1 (param->getDefaultValue()))
            << ids[i];
    }
}

TEST (State, RoundTripRestoresEveryParameter)
{
    Fixture f;
    const auto blob = save (f.p);

    TolvexAudioProcessor restored;
    load (restored, blob);
    // Compares both the raw atomic values and the normalised values the host sees, for the first
    // ten parameters by index.
    EXPECT_EQ (rawValues (restored), rawValues (f.p));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (restored.getParameters()[i]->getValue(), f.p.getParameters()[i]->getValue()) << "index " << i;

    // And the restored instance saves the same values again.
    TolvexAudioProcessor second;
    // A second save and load catches a format that restores correctly once but does not save what
    // it restored.
    load (second, save (restored));
    EXPECT_EQ (rawValues (second), rawValues (f.p));
}

TEST (State, RejectedBlobsChangeNothing)
{
    // Loading this blob would set mix to 10 while the fixture holds 66.66, so any case the loader
    // wrongly accepts shows up as a changed value.
    const auto good = frameXml (elementsXml ({ { "mix", "10" } }, "PARAMETERS"));
    // Overwrites bytes 4 to 7 with a little-endian length and leaves the text and its trailing
    // zero as they are.
    auto withLength = [&good] (uint32_t length)
    {
        auto blob = good;
        for (int i = 0; i < 4; ++i)
            static_cast<uint8_t*> (blob.getData())[4 + i] = (uint8_t) (length >> (8 * i));
        return blob;
    };
    auto withMagic = [&good] (uint8_t firstByte)
    {
        auto blob = good;
        static_cast<uint8_t*> (blob.getData())[0] = firstByte;
        return blob;
    };
    // Copies only the first size bytes, giving a blob cut inside its header.
    auto prefix = [&good] (size_t size) { return juce::MemoryBlock (good.getData(), size); };

    // 0xffffffff and 0x80000000 have the top bit set, so both are negative when read as a signed
    // 32-bit value. The attribute case cuts the text right after the "1" of value="10".
    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "empty", juce::MemoryBlock() },
        { "8 bytes with magic and length", prefix (8) },
        { "4 bytes", prefix (4) },
        { "wrong magic", withMagic (0x57) },
        { "big-endian magic", [&good] { auto b = good; auto* d = static_cast<uint8_t*> (b.getData()); std::swap (d[0], d[3]); std::swap (d[1], d[2]); return b; }() },
        { "zero length", withLength (0) },
        { "negative length", withLength (0xffffffffu) },
        { "most negative length", withLength (0x80000000u) },
        { "length ends the text inside an attribute", withLength ((uint32_t) xmlText (good).find ("10\"/>") + 1) },
        { "broken XML", frameXml (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="mix" value="10"/>)") },
        { "not XML at all", frameXml ("mix=10") },
        { "text starts with a zero byte", frameXml (std::string ("\0<PARAMETERS/>", 14)) },
        { "invalid UTF-8 in the text", frameXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"mix\" value=\"10\"/>\xff\xff\xff\xff\xff\xff\xff\xff</PARAMETERS>") },
        { "UTF-8 sequence cut at the end", frameXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"mix\" value=\"10\"/></PARAMETERS>\xe2\x82") },
        { "processing instruction inside the root", frameXml (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="mix" value="10"/><?x?>text</PARAMETERS>)") },
        { "processing instruction inside an element", frameXml (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="mix" value="10"/<?xml version="1.0"?>></PARAMETERS>)") },
        { "hexadecimal character reference cut by the end of the text", frameXml (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="mix" value="10"/><OTHER>x<RAM&#x0)") },
        { "hexadecimal character reference cut by the length field", []
          {
              const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="mix" value="10"/><OTHER a="&#x41;"/></PARAMETERS>)";
              auto blob = frameXml (text);
              // The length stops the text just after "&#x4" inside "&#x41;". The full text and its
              // zero byte still follow, so the loader must stop at the length field and not at the
              // zero.
              const auto length = (uint32_t) text.find ("&#x4") + 4;
              for (int i = 0; i < 4; ++i)
                  static_cast<uint8_t*> (blob.getData())[4 + i] = (uint8_t) (length >> (8 * i));
              return blob;
          }() },
        { "foreign root", frameXml (elementsXml ({ { "mix", "10" } }, "STATE")) },
        { "root with a prefix", frameXml (elementsXml ({ { "mix", "10" } }, "MY_PARAMETERS")) },
        { "bare XML without frame", [] { const std::string s = elementsXml ({ { "mix", "10" } }, "PARAMETERS"); return juce::MemoryBlock (s.data(), s.size()); }() },
    };

    for (const auto& [name, blob] : cases)
    {
        // Each case reports its name when an expectation fails.
        SCOPED_TRACE (name);
        Fixture f;
        const auto before = save (f.p);
        const auto values = rawValues (f.p);
        // The update count shows whether a load published anything to the engine, even when the
        // values end up unchanged.
        const auto updates = f.p.getParameterUpdateCount();

        load (f.p, blob);
        EXPECT_EQ (rawValues (f.p), values);
        EXPECT_EQ (f.p.getParameterUpdateCount(), updates);
        // A byte-equal save means a rejected blob also leaves no unknown content or root tag
        // behind.
        EXPECT_EQ (save (f.p), before);
    }

    // A negative size is as good as no data.
    Fixture f;
    const auto values = rawValues (f.p);
    // A valid pointer with a negative size, then a null pointer with zero size: neither may change
    // a value.
    f.p.setStateInformation (good.getData(), -1);
    f.p.setStateInformation (nullptr, 0);
    EXPECT_EQ (rawValues (f.p), values);
}

TEST (State, LengthFieldLargerThanDataOnlyShortensTheText)
{
    for (uint32_t extra : { 1u, 1000u, 0x7fffffffu })
    {
        SCOPED_TRACE (extra);
        Fixture f;
        auto blob = frameXml (elementsXml ({ { "mix", "12.5" }, { "delay", "7" } }, "PARAMETERS"));
        // For a 120-byte text and extra 1000, the field becomes 1120. The largest case writes
        // 0x7fffffff directly, because adding it to the text size would set the top bit, which
        // counts as a negative length.
        const uint32_t length = extra == 0x7fffffffu ? extra : (uint32_t) blob.getSize() - 9 + extra;
        for (int i = 0; i < 4; ++i)
            static_cast<uint8_t*> (blob.getData())[4 + i] = (uint8_t) (length >> (8 * i));

        load (f.p, blob);
        // Both values still load, so a length past the blob's end limits the text to the bytes
        // present instead of rejecting the blob.
        EXPECT_EQ (raw (f.p, mixID), 12.5f);
        EXPECT_EQ (raw (f.p, delayID), 7.0f);
    }
}

TEST (State, MissingParametersReturnToDefaults)
{
    Fixture f;
    load (f.p, frameXml (elementsXml ({ { "mix", "12.5" }, { "speedSynced", "3" } }, "PARAMETERS")));

    for (int i = 0; i < 10; ++i)
    {
        // Walks the parameters in host order and uses the parameter's own id to decide which check
        // applies.
        auto& param = *dynamic_cast<juce::RangedAudioParameter*> (f.p.getParameters()[i]);
        const auto id = param.getParameterID();
        SCOPED_TRACE (id.toStdString());
        if (id == mixID)
            EXPECT_EQ (raw (f.p, id), 12.5f);
        else if (id == speedSyncedID)
            EXPECT_EQ (raw (f.p, id), 3.0f);
        else
            EXPECT_EQ (param.getValue(), param.getDefaultValue());
    }

    // The loaded elements come first, in their order; the missing ones follow.
    const auto elements = paramElements (xmlText (save (f.p)));
    ASSERT_EQ (elements.size(), 10u);
    EXPECT_EQ (elements[0].first, "mix");
    EXPECT_EQ (elements[1].first, "speedSynced");

    // Comments and an XML declaration written another way are fine.
    Fixture c;
    // The declaration has no encoding, and comments appear both before the root and inside it.
    load (c.p, frameXml (R"(<?xml version="1.0"?><!-- saved by hand --><PARAMETERS><!-- x --><PARAM id="mix" value="30"/></PARAMETERS>)"));
    EXPECT_EQ (raw (c.p, mixID), 30.0f);

    // An element without a "value" counts as missing too.
    Fixture g;
    load (g.p, frameXml (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="feedback"/></PARAMETERS>)"));
    // The fixture moved feedback to 83.21, so 50 here is its default taking over for an element
    // with no value.
    EXPECT_EQ (raw (g.p, feedbackID), 50.0f);
}

TEST (State, UnknownContentIsKeptAndWrittenAgain)
{
    // The note attribute holds non-ASCII UTF-8 bytes. The expected save shows them written back as
    // numeric character references.
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS note="kept )" "\xc3\xa9\xe2\x82\xac" R"(">)"
                             R"(<PARAM id="legacyDepth" value="3"/>)"
                             R"(<PARAM id="mix" value="25"/>)"
                             R"(<EXTRA a="1"><INNER b="x &amp; y"/></EXTRA>)"
                             R"(<PARAM id="oldThing" value="nan"/>)"
                             R"(</PARAMETERS>)";
    Fixture f;
    load (f.p, frameXml (text));
    EXPECT_EQ (raw (f.p, mixID), 25.0f);

    const auto saved = xmlText (save (f.p));
    // Unknown attributes and elements keep their place: legacyDepth stays before mix and the
    // root's note attribute stays on the root.
    EXPECT_NE (saved.find (R"(<PARAMETERS note="kept &#233;&#8364;"><PARAM id="legacyDepth" value="3"/><PARAM id="mix" value="25)"),
               std::string::npos)
        << saved;
    // The nested element keeps its escaped ampersand. oldThing's "nan" is saved unchanged because
    // no parameter reads it.
    EXPECT_NE (saved.find (R"(<EXTRA a="1"><INNER b="x &amp; y"/></EXTRA><PARAM id="oldThing" value="nan"/>)"),
               std::string::npos)
        << saved;

    // Round trip once more: still there, and the ten parameters appear once each.
    TolvexAudioProcessor again;
    load (again, frameXml (saved));
    const auto savedAgain = xmlText (save (again));
    EXPECT_NE (savedAgain.find (R"(<PARAM id="legacyDepth" value="3"/>)"), std::string::npos);
    // Twelve means the ten parameters plus legacyDepth and oldThing. EXTRA and INNER do not match
    // the PARAM pattern.
    EXPECT_EQ (paramElements (savedAgain).size(), 12u) << savedAgain;
}

TEST (State, RootTagIgnoresLetterCaseAndIsKept)
{
    for (const char* root : { "parameters", "Parameters" })
    {
        SCOPED_TRACE (root);
        Fixture f;
        load (f.p, frameXml (elementsXml ({ { "output", "-6" } }, root)));
        EXPECT_EQ (raw (f.p, outputID), -6.0f);

        const auto saved = xmlText (save (f.p));
        // The saved root keeps the spelling it was loaded with, directly after the declaration.
        EXPECT_NE (saved.find (std::string ("?> <") + root + "><PARAM"), std::string::npos) << saved;
        EXPECT_TRUE (saved.ends_with (std::string ("</") + root + ">")) << saved;

        // The kept tag is still accepted on the next load.
        TolvexAudioProcessor again;
        load (again, frameXml (saved));
        EXPECT_EQ (raw (again, outputID), -6.0f);
    }
}

// Finite values keep the parameter's own handling: clamped to the range and
// snapped to the interval.
TEST (State, FiniteValuesAreClampedAndSnapped)
{
    struct Case
    {
        const juce::String* id;
        const char* text;
        float expected;
    };
    // The expectations set the range ends the test assumes. For example, delay "500" clamps to 200
    // and lfo "0" rises to 0.2. speedSynced "4.6" snaps to 5, and unparseable text such as "abc"
    // or "" reads as 0.
    const Case cases[] {
        { &delayID, "500", 200.0f },        { &delayID, "-5", 0.0f },        { &delayID, "1e38", 200.0f },
        { &delayID, "-3.4e38", 0.0f },      { &lfoID, "0", 0.2f },           { &lfoID, "50.0001", 50.0f },
        { &outputID, "-100", -24.0f },      { &outputID, "24.5", 24.0f },    { &speedSyncedID, "40", 18.0f },
        { &speedSyncedID, "-3", 0.0f },     { &speedSyncedID, "4.6", 5.0f }, { &syncID, "5", 1.0f },
        { &syncID, "-1", 0.0f },            { &mixID, "abc", 0.0f },         { &feedbackID, "", 0.0f },
        { &widthID, "1e-30", 0.0f },        { &speedID, "+7.5", 7.5f },
        // exponents too long for JUCE's number reader mean zero
        { &outputID, "7e-99999999999", 0.0f }, { &lfoID, "0e12345678901", 0.2f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id->toStdString() + "='" + c.text + "'");
        Fixture f;
        load (f.p, frameXml (elementsXml ({ { c.id->toStdString(), c.text } }, "PARAMETERS")));
        // The tolerance allows for float rounding through the normalised range.
        EXPECT_NEAR (raw (f.p, *c.id), c.expected, 1.0e-5f);

        // Loading the same text again, with the parameter already at the
        // clamped value, changes nothing and saves no value out of range.
        const auto updates = f.p.getParameterUpdateCount();
        load (f.p, frameXml (elementsXml ({ { c.id->toStdString(), c.text } }, "PARAMETERS")));
        // The parameter already holds the clamped value, so an unchanged count shows the loader
        // compares values after clamping and snapping.
        EXPECT_EQ (f.p.getParameterUpdateCount(), updates);
        const auto& range = f.p.parameters.getParameter (*c.id)->getNormalisableRange();
        for (const auto& [id, value] : paramElements (xmlText (save (f.p))))
        {
            if (id != c.id->toStdString())
                continue;
            // Only the loaded parameter's saved text is checked against its range; the others are
            // skipped.
            const auto saved = juce::String (value).getFloatValue();
            EXPECT_GE (saved, range.start) << value;
            EXPECT_LE (saved, range.end) << value;
        }
    }
}

// A value that reads as NaN or infinity counts as missing: the parameter
// takes its default, the others load normally, and the sound stays finite.
TEST (State, NonFiniteValuesTakeTheDefault)
{
    // "1e39" and "1e999" exceed the float range and read as infinity. " nan" and "inf5" check that
    // surrounding characters do not hide a non-finite reading.
    const char* const texts[] { "nan", "NaN", "-nan", "+nan", "inf", "-inf", "INF", "Infinity",
                                "1e999", "-1e999", "1e39", "-1e39", " nan", "inf5",
                                // exponents too long for JUCE's number reader
                                "1e99999999999", "-2.5E+0000398919880999" };
    const std::vector<const juce::String*> ids { &delayID, &lfoID,      &syncID,  &widthID, &speedID,
                                                 &speedSyncedID, &feedbackID, &colorID, &mixID,   &outputID };

    for (const auto* id : ids)
    {
        for (const char* text : texts)
        {
            SCOPED_TRACE (id->toStdString() + "='" + text + "'");
            Fixture f;
            auto values = nonDefaultValues();
            std::vector<std::pair<std::string, std::string>> elements;
            // Writes all ten parameters with their non-default values, replacing only the one
            // under test with the bad text.
            for (const auto& [other, value] : values)
                elements.emplace_back (other.toStdString(), other == *id ? std::string (text) : juce::String (value).toStdString());
            load (f.p, frameXml (elementsXml (elements, "PARAMETERS")));

            auto* param = f.p.parameters.getParameter (*id);
            EXPECT_EQ (param->getValue(), param->getDefaultValue());
            for (const auto& [other, value] : values)
                if (other != *id)
                {
                    // The wider tolerance covers values that passed through juce::String's float
                    // formatting and back.
                    EXPECT_NEAR (raw (f.p, other), value, 1.0e-4f) << other;
                }

            // The saved blob holds finite values only.
            for (const auto& [savedId, savedValue] : paramElements (xmlText (save (f.p))))
                EXPECT_TRUE (std::isfinite (std::stof (savedValue))) << savedId << "=" << savedValue;

            // Runs audio after the load, so a non-finite value that reached the engine would show
            // up in the output.
            EXPECT_TRUE (blockIsFinite (f.p)) << "audio after the load";
        }
    }

    // An attribute given twice: the first counts, and is what is saved again.
    for (const char* attributes : { R"(value="nan" value="30")", R"(value="500" value="30")", R"(value="30" value="nan")" })
    {
        SCOPED_TRACE (attributes);
        Fixture f;
        load (f.p, frameXml (std::string (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="mix" )") + attributes + "/></PARAMETERS>"));
        // Only the first value attribute counts. A first "nan" gives mix's default of 50, a first
        // "500" clamps to 100, and a first "30" gives 30.
        const float expected = juce::String (attributes).startsWith ("value=\"nan\"") ? 50.0f
                             : juce::String (attributes).startsWith ("value=\"500\"") ? 100.0f : 30.0f;
        EXPECT_EQ (raw (f.p, mixID), expected);
        TolvexAudioProcessor restored;
        // The saved blob must keep the value that was used, not the ignored duplicate.
        load (restored, save (f.p));
        EXPECT_EQ (raw (restored, mixID), expected);
    }

    // A parameter also connects to a child with another tag that carries its id.
    Fixture f;
    // Neither child has the PARAM tag, yet both reach their parameters through the id. Their
    // non-finite values leave mix at 50 and delay at 0, the defaults in place of the fixture's
    // 66.66 and 123.45.
    load (f.p, frameXml (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><OTHER id="mix" value="nan"/><PARAC id="delay" value="-inf"/></PARAMETERS>)"));
    EXPECT_EQ (raw (f.p, mixID), 50.0f);
    EXPECT_EQ (raw (f.p, delayID), 0.0f);
    EXPECT_TRUE (blockIsFinite (f.p));
}

// Loading values equal to the current ones publishes nothing to the engine;
// one changed value publishes once.
TEST (State, LoadingEqualValuesCausesNoUpdate)
{
    Fixture f;
    const auto blob = save (f.p);
    const auto start = f.p.getParameterUpdateCount();

    // The blob was saved from this same state, so every value is equal and nothing is published.
    load (f.p, blob);
    EXPECT_EQ (f.p.getParameterUpdateCount(), start);

    TolvexAudioProcessor other;
    setValues (other, nonDefaultValues());
    // A separate processor with the same values saves an equal state, which also publishes
    // nothing.
    load (f.p, save (other));
    EXPECT_EQ (f.p.getParameterUpdateCount(), start);

    f.p.parameters.getParameter (mixID)->setValueNotifyingHost (0.0f);
    const auto afterChange = f.p.getParameterUpdateCount();
    load (f.p, blob);
    // Only mix differs after it is set to normalised 0, so the load publishes exactly once.
    EXPECT_EQ (f.p.getParameterUpdateCount(), afterChange + 1);
    // other holds the same non-default values, so the load leaves f.p matching it again.
    EXPECT_EQ (rawValues (f.p), rawValues (other));
}
