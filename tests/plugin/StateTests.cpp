// The saved state block: its format, round trips, and blocks that must be refused.

#include "TestCommon.h"
#include "ProcessorHarness.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using kov::test::parameterIds;

struct Values
{
    std::array<float, 5> v {};

    bool operator== (const Values& other) const { return v == other.v; }
    bool operator!= (const Values& other) const { return ! (*this == other); }
};

[[maybe_unused]] void PrintTo (const Values& values, std::ostream* os)
{
    *os << std::setprecision (9);
    for (size_t i = 0; i < values.v.size(); ++i)
        *os << (i == 0 ? "" : ", ") << parameterIds[i] << " " << values.v[i];
}

Values valuesOf (FlangerProcessor& p)
{
    Values values;

    for (size_t i = 0; i < parameterIds.size(); ++i)
        values.v[i] = p.apvts.getRawParameterValue (parameterIds[i])->load();

    return values;
}

void setValues (FlangerProcessor& p, float rate, float depth, float feedback, float mix, float bypass)
{
    kov::test::setParameter (p.apvts, "rate", rate);
    kov::test::setParameter (p.apvts, "depth", depth);
    kov::test::setParameter (p.apvts, "feedback", feedback);
    kov::test::setParameter (p.apvts, "mix", mix);
    kov::test::setParameter (p.apvts, "bypass", bypass);
}

// On the grids: rate 0.05 + 118 * 0.01, depth 345 * 0.01, feedback 678 * 0.1, mix 890 * 0.1.
void setFixtureValues (FlangerProcessor& p) { setValues (p, 1.23f, 3.45f, 67.8f, 89.0f, 1.0f); }

// Differs from the fixture values in every parameter.
void setOtherValues (FlangerProcessor& p) { setValues (p, 0.2f, 4.0f, 90.0f, 55.0f, 0.0f); }

// A third set, for a processor that must show whether a block reached it at all.
void setThirdValues (FlangerProcessor& p) { setValues (p, 3.0f, 1.0f, 10.0f, 20.0f, 1.0f); }

juce::MemoryBlock save (FlangerProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (FlangerProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

juce::MemoryBlock serialise (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** A valid state whose values all differ from the fixture values. */
juce::MemoryBlock otherValuesBlock()
{
    FlangerProcessor source;
    setOtherValues (source);
    return save (source);
}

juce::ValueTree paramChild (const juce::String& id, const juce::var& value)
{
    juce::ValueTree child ("PARAM");
    child.setProperty ("id", id, nullptr);
    child.setProperty ("value", value, nullptr);
    return child;
}

juce::ValueTree treeOf (const char* type, std::initializer_list<juce::ValueTree> children)
{
    juce::ValueTree tree (type);
    for (const auto& child : children)
        tree.appendChild (child, nullptr);
    return tree;
}

// A restore within float rounding of the current value is skipped by the framework, so two processors can
// hold neighbouring floats for one grid value; the grids are thousands of those apart.
::testing::AssertionResult nearlySameValues (const Values& actual, const Values& expected)
{
    for (size_t i = 0; i < actual.v.size(); ++i)
        if (! (std::abs (actual.v[i] - expected.v[i]) <= 1.0e-6f * std::max (1.0f, std::abs (expected.v[i]))))
            return ::testing::AssertionFailure() << testing::PrintToString (actual) << "\n  expected "
                                                 << testing::PrintToString (expected);

    return ::testing::AssertionSuccess();
}

/** Writes blocks by hand, so that counts and sizes can say what the bytes do not hold. */
struct BlockWriter
{
    BlockWriter& name (const char* text)
    {
        out.writeString (text);
        return *this;
    }

    BlockWriter& count (int n)
    {
        out.writeCompressedInt (n);
        return *this;
    }

    BlockWriter& byte (int b)
    {
        out.writeByte ((char) b);
        return *this;
    }

    BlockWriter& value (const juce::var& v)
    {
        v.writeToStream (out);
        return *this;
    }

    BlockWriter& tree (const juce::ValueTree& t)
    {
        t.writeToStream (out);
        return *this;
    }

    juce::MemoryBlock block() const { return out.getMemoryBlock(); }

    juce::MemoryOutputStream out;
};

constexpr int hugeCount = 0x7fffffff;

template <typename Fn>
double millisecondsToRun (Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

/** Feeds blocks that must be refused to a processor holding the fixture values, timing each. */
struct RefusalCheck
{
    RefusalCheck() { setFixtureValues (processor); }

    void expectRefused (const juce::String& name, const void* data, int size)
    {
        const auto before = valuesOf (processor);
        const auto program = processor.getCurrentProgram();

        const auto elapsedMs = millisecondsToRun ([&]
                                                  { processor.setStateInformation (data, size); });

        EXPECT_EQ (valuesOf (processor), before) << name;
        EXPECT_EQ (processor.getCurrentProgram(), program) << name;
        // A block that made the reader trust a huge count would hang here until the test's timeout;
        // the time is reported, not asserted.

        if (elapsedMs >= worstMs)
        {
            worstMs = elapsedMs;
            worstName = name;
        }
    }

    void expectRefused (const juce::String& name, const juce::MemoryBlock& block)
    {
        expectRefused (name, block.getData(), (int) block.getSize());
    }

    void report (const char* what) const
    {
        std::cout << "[   INFO   ] slowest refusal among " << what << ": " << worstName << ", "
                  << worstMs << " ms" << std::endl;
    }

    FlangerProcessor processor;
    double worstMs = 0.0;
    juce::String worstName;
};

juce::File fixtureFile()
{
    return juce::File (KOV_FIXTURES_DIR).getChildFile ("state-v0.1.0.bin");
}

bool isInRange (FlangerProcessor& p, const Values& values)
{
    for (size_t i = 0; i < 4; ++i)
    {
        const auto range = p.apvts.getParameterRange (parameterIds[i]);
        const auto x = values.v[i];

        if (! std::isfinite (x) || x < range.start || x > range.end)
            return false;
    }

    return values.v[4] == 0.0f || values.v[4] == 1.0f;
}
} // namespace

//==============================================================================
TEST (State, BlockSavedAfterConstructionRestoresDefaults)
{
    FlangerProcessor fresh;
    const auto block = save (fresh);
    const Values defaults { { 0.4f, 2.5f, 60.0f, 50.0f, 0.0f } };

    setFixtureValues (fresh);
    restore (fresh, block);
    EXPECT_EQ (valuesOf (fresh), defaults);

    FlangerProcessor other;
    setFixtureValues (other);
    restore (other, block);
    EXPECT_EQ (valuesOf (other), defaults);
}

TEST (State, RoundTripRestoresAllFiveIntoTheSameAndAFreshProcessor)
{
    FlangerProcessor p;
    setFixtureValues (p);
    const auto saved = valuesOf (p);
    const auto block = save (p);

    setOtherValues (p);
    ASSERT_NE (valuesOf (p), saved);
    restore (p, block);
    EXPECT_EQ (valuesOf (p), saved);

    FlangerProcessor fresh;
    restore (fresh, block);
    EXPECT_EQ (valuesOf (fresh), saved);
}

TEST (State, BlockIsExactlyTheSerialisedParameterTree)
{
    FlangerProcessor p;
    setFixtureValues (p);
    const auto block = save (p);

    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "PARAMETERS");
    EXPECT_EQ (tree.getNumProperties(), 0);
    ASSERT_EQ (tree.getNumChildren(), 5);

    for (const auto* id : parameterIds)
    {
        const auto child = tree.getChildWithProperty ("id", juce::String (id));
        ASSERT_TRUE (child.isValid()) << "no child for " << id;
        EXPECT_EQ (child.getType().toString(), "PARAM") << id;
        EXPECT_EQ (child.getNumProperties(), 2) << id;
        EXPECT_EQ (child.getNumChildren(), 0) << id;
        EXPECT_TRUE (child.getProperty ("id").isString()) << id;
        EXPECT_TRUE (child.getProperty ("value").isDouble()) << id;
        EXPECT_EQ ((float) child.getProperty ("value"), p.apvts.getRawParameterValue (id)->load()) << id;
    }

    // Written again, the parsed tree gives the same bytes: no header, trailer or padding of our own.
    EXPECT_EQ (serialise (tree), block) << "saved " << block.getSize() << " bytes";
}

TEST (State, SavingReplacesWhateverTheBlockHeld)
{
    FlangerProcessor p;
    setFixtureValues (p);
    const auto expected = save (p);

    for (const size_t heldBefore : { (size_t) 1, expected.getSize() - 1, expected.getSize() + 1, (size_t) 4096 })
    {
        juce::MemoryBlock block (heldBefore);
        block.fillWith (0xab);

        p.getStateInformation (block);

        EXPECT_EQ (block.getSize(), expected.getSize()) << "block held " << heldBefore << " bytes";
        EXPECT_EQ (block, expected) << "block held " << heldBefore << " bytes";
    }
}

TEST (State, RestoreBringsBackValuesButNotTheProgram)
{
    FlangerProcessor p;
    p.setCurrentProgram (2);
    const auto metallic = valuesOf (p);
    const auto block = save (p);

    p.setCurrentProgram (4);
    restore (p, block);

    EXPECT_EQ (valuesOf (p), metallic);
    EXPECT_EQ (p.getCurrentProgram(), 4);
}

TEST (State, ParametersMissingFromTheBlockKeepTheirValues)
{
    struct Case
    {
        const char* name;
        juce::ValueTree tree;
        std::optional<float> expectedMix;
    };

    const Case cases[] {
        { "only the mix child", treeOf ("PARAMETERS", { paramChild ("mix", 12.3) }), 12.3f },
        { "only a mix child without a value", treeOf ("PARAMETERS", { juce::ValueTree ("PARAM").setProperty ("id", "mix", nullptr) }), 50.0f },
        { "no children at all", treeOf ("PARAMETERS", {}), std::nullopt },
    };

    for (const auto& c : cases)
    {
        FlangerProcessor p;
        setFixtureValues (p);
        auto expected = valuesOf (p);

        restore (p, serialise (c.tree));

        if (c.expectedMix)
        {
            EXPECT_NEAR (valuesOf (p).v[3], *c.expectedMix, 1.0e-4f) << c.name;
            expected.v[3] = valuesOf (p).v[3];
        }

        EXPECT_EQ (valuesOf (p), expected) << c.name;
    }
}

TEST (State, FullTreeIsAppliedWhateverItsTypeOrExtras)
{
    FlangerProcessor source;
    setOtherValues (source);
    const auto sourceValues = valuesOf (source);
    const auto sourceTree = source.apvts.copyState();

    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> change;
        float expectedMix;
        const char* typeOnSave;
    };

    const Case cases[] {
        { "as saved", [] (juce::ValueTree&) {}, 55.0f, "PARAMETERS" },
        { "another tree type", [] (juce::ValueTree& t)
          {
              juce::ValueTree other ("SomethingElse");
              other.copyPropertiesAndChildrenFrom (t, nullptr);
              other.getChildWithProperty ("id", "mix").setProperty ("value", 12.3, nullptr);
              t = other;
          },
          12.3f,
          "SomethingElse" },
        { "an unknown id among them", [] (juce::ValueTree& t)
          { t.appendChild (paramChild ("chorus", 7.0), nullptr); },
          55.0f,
          "PARAMETERS" },
        { "mix above its range", [] (juce::ValueTree& t)
          { t.getChildWithProperty ("id", "mix").setProperty ("value", 250.0, nullptr); },
          100.0f,
          "PARAMETERS" },
        { "mix below its range", [] (juce::ValueTree& t)
          { t.getChildWithProperty ("id", "mix").setProperty ("value", -5.0, nullptr); },
          0.0f,
          "PARAMETERS" },
        { "children in reverse order", [] (juce::ValueTree& t)
          { for (int i = 1; i < t.getNumChildren(); ++i) t.moveChild (i, 0, nullptr); },
          55.0f,
          "PARAMETERS" },
    };

    for (const auto& c : cases)
    {
        auto tree = sourceTree.createCopy();
        c.change (tree);

        FlangerProcessor p;
        setFixtureValues (p);
        restore (p, serialise (tree));

        auto expected = sourceValues;
        EXPECT_NEAR (valuesOf (p).v[3], c.expectedMix, 1.0e-4f) << c.name;
        expected.v[3] = valuesOf (p).v[3];
        EXPECT_EQ (valuesOf (p), expected) << c.name;

        const auto resaved = save (p);
        const auto reread = juce::ValueTree::readFromData (resaved.getData(), resaved.getSize());
        EXPECT_EQ (reread.getType().toString(), c.typeOnSave) << c.name;
        EXPECT_EQ (reread.getChildWithProperty ("id", "chorus").isValid(), tree.getChildWithProperty ("id", "chorus").isValid())
            << c.name << ": children of unknown ids are kept and saved again";

        FlangerProcessor fresh;
        restore (fresh, resaved);
        EXPECT_TRUE (nearlySameValues (valuesOf (fresh), valuesOf (p))) << c.name << ": the later save restores the same values";
    }
}

TEST (State, WhatARestoreAcceptsIsSavedRestorably)
{
    // Names that are not valid UTF-8: the framework reads them byte for byte, but writes a name only as far
    // as it decodes, so a lone continuation byte (0x80) ends up without its terminator.
    using namespace std::string_literals;

    struct Case
    {
        const char* name;
        std::string find, replaceWith; // same length, so the block stays consistent
    };

    const Case cases[] {
        { "root type with a lone continuation byte", "PARAMETERS"s, "PARAMETER\x80"s },
        { "child type with a lone continuation byte", "PARAM\0"s, "P\x80RAM\0"s },
        { "property name with a lone continuation byte", "value\0"s, "v\x80lue\0"s },
        { "root type with stray 0xff bytes", "PARAMETERS"s, "PARAM\xff\xff"s + "ERS" },
    };

    const auto valid = otherValuesBlock();

    for (const auto& c : cases)
    {
        ASSERT_EQ (c.find.size(), c.replaceWith.size()) << c.name;
        juce::MemoryBlock block (valid);
        auto* bytes = static_cast<char*> (block.getData());
        auto* at = std::search (bytes, bytes + block.getSize(), c.find.begin(), c.find.end());
        ASSERT_NE (at, bytes + block.getSize()) << c.name;
        std::copy (c.replaceWith.begin(), c.replaceWith.end(), at);

        FlangerProcessor p;
        setFixtureValues (p);
        restore (p, block);
        const auto resaved = save (p);

        FlangerProcessor reloaded;
        setThirdValues (reloaded);
        restore (reloaded, resaved);

        EXPECT_TRUE (nearlySameValues (valuesOf (reloaded), valuesOf (p)))
            << c.name << ": the block saved after this restore does not restore";
    }
}

// The framework pools every type and property name by its text. It used to find a pooled text by the characters
// it decodes to, and the lone byte 0xf4 decodes to U+0004: once a damaged tree read anywhere in the process had
// put "\xf4" in the pool, an accepted block's child of type "\x04" came back from the pool as "\xf4", was saved
// so, and the saved block was then refused, all settings lost.
TEST (State, NameAlreadyPooledMalformedStillSavesAsItWasRead)
{
    const char damaged[] { '\xf4', 0, 0, 0 }; // a tree named 0xf4, no properties, no children
    const auto poison = juce::ValueTree::readFromData (damaged, sizeof (damaged));
    ASSERT_TRUE (poison.isValid());

    const auto valid = otherValuesBlock();
    auto tree = juce::ValueTree::readFromData (valid.getData(), valid.getSize());
    tree.appendChild (juce::ValueTree ("Q"), nullptr);
    auto block = serialise (tree);
    auto* bytes = static_cast<char*> (block.getData());
    auto* q = std::find (bytes, bytes + block.getSize(), 'Q');
    ASSERT_NE (q, bytes + block.getSize());
    *q = '\x04';

    FlangerProcessor p;
    setFixtureValues (p);
    restore (p, block);
    const auto resaved = save (p);
    const auto* saved = static_cast<const char*> (resaved.getData());
    EXPECT_NE (std::find (saved, saved + resaved.getSize(), '\x04'), saved + resaved.getSize()) << "the child's name is saved as read";

    FlangerProcessor reloaded;
    setThirdValues (reloaded);
    restore (reloaded, resaved);
    EXPECT_EQ (valuesOf (reloaded), valuesOf (p)) << "the block saved after this restore does not restore";
}

//==============================================================================
TEST (State, EmptyAndNegativeSizedBlocksChangeNothing)
{
    RefusalCheck check;
    const auto valid = otherValuesBlock();

    check.expectRefused ("size 0", valid.getData(), 0);
    check.expectRefused ("null data, size 0", nullptr, 0);
    check.expectRefused ("null data, size 16", nullptr, 16);
    check.expectRefused ("valid bytes, size -1", valid.getData(), -1);
    check.expectRefused ("valid bytes, negated size", valid.getData(), -(int) valid.getSize());
    check.expectRefused ("valid bytes, size INT_MIN", valid.getData(), std::numeric_limits<int>::min());
}

TEST (State, RandomBytesChangeNothing)
{
    RefusalCheck check;

    for (const int seed : { 1, 2, 3, 42, 1234 })
    {
        for (const size_t size : { (size_t) 1, (size_t) 2, (size_t) 7, (size_t) 64, (size_t) 1000, (size_t) 65536, (size_t) 1 << 20 })
        {
            juce::MemoryBlock block (size);
            juce::Random (seed).fillBitsRandomly (block.getData(), block.getSize());
            check.expectRefused ("seed " + juce::String (seed) + ", " + juce::String ((int) size) + " bytes", block);
        }
    }

    check.report ("random blocks");
}

TEST (State, EveryTruncationOfAValidBlockChangesNothing)
{
    RefusalCheck check;
    const auto valid = otherValuesBlock();

    for (size_t length = 0; length < valid.getSize(); ++length)
        check.expectRefused ("first " + juce::String ((int) length) + " of " + juce::String ((int) valid.getSize()) + " bytes",
                             valid.getData(),
                             (int) length);
}

TEST (State, BlocksWhoseCountsOrSizesOverrunChangeNothing)
{
    RefusalCheck check;
    const auto mixChild = paramChild ("mix", 12.3);

    // Each case puts a mix value where a reader that trusts the counts would pick it up, so half-accepting shows.
    const std::vector<std::pair<juce::String, juce::MemoryBlock>> cases {
        { "root announces 0x7fffffff properties",
          BlockWriter().name ("PARAMETERS").count (hugeCount).name ("a").value (1).count (1).tree (mixChild).block() },
        { "root announces 0x7fffffff children",
          BlockWriter().name ("PARAMETERS").count (0).count (hugeCount).tree (mixChild).block() },
        { "root announces 6 children and holds 1",
          BlockWriter().name ("PARAMETERS").count (0).count (6).tree (mixChild).block() },
        { "child announces 0x7fffffff properties",
          BlockWriter().name ("PARAMETERS").count (0).count (2).tree (mixChild).name ("PARAM").count (hugeCount).name ("id").value ("rate").block() },
        { "child announces 0x7fffffff children",
          BlockWriter().name ("PARAMETERS").count (0).count (2).tree (mixChild).name ("PARAM").count (0).count (hugeCount).block() },
        { "array announces 0x7fffffff elements",
          BlockWriter().name ("PARAMETERS").count (1).name ("a").count (6).byte (7).count (hugeCount).count (1).tree (mixChild).block() },
        { "string value in a later child states 0x7fffffff bytes",
          BlockWriter().name ("PARAMETERS").count (0).count (2).tree (mixChild).name ("PARAM").count (1).name ("a").count (hugeCount).byte (5).name ("abc").block() },
        { "binary value in a later child states 0x7fffffff bytes",
          BlockWriter().name ("PARAMETERS").count (0).count (2).tree (mixChild).name ("PARAM").count (1).name ("a").count (hugeCount).byte (8).byte (1).byte (2).block() },
        { "mix value announces a double with 4 of its 8 bytes present",
          BlockWriter().name ("PARAMETERS").count (0).count (1).name ("PARAM").count (2).name ("id").value ("mix").name ("value").count (9).byte (4).byte (1).byte (2).byte (3).byte (4).block() },
    };

    for (const auto& [name, block] : cases)
        check.expectRefused (name, block);

    check.report ("overrunning counts and sizes");
}

TEST (State, DeeplyNestedBlocksChangeNothing)
{
    RefusalCheck check;
    const auto mixChild = paramChild ("mix", 12.3);
    constexpr int depth = 100000;

    // A mix child, then a chain of trees each holding the next.
    BlockWriter nestedTrees;
    nestedTrees.name ("PARAMETERS").count (0).count (2).tree (mixChild);
    for (int i = 0; i < depth; ++i)
        nestedTrees.name ("T").count (0).count (1);
    nestedTrees.name ("T").count (0).count (0);
    check.expectRefused (juce::String (depth) + " nested trees", nestedTrees.block());

    // A property holding an array that holds an array ..., each stating its exact size.
    std::vector<int> statedSizes; // innermost first
    {
        auto compressedLength = [] (int n)
        { return n == 0 ? 1 : (n < 0x100 ? 2 : (n < 0x10000 ? 3 : (n < 0x1000000 ? 4 : 5))); };
        int innerVarBytes = 1; // an empty var
        for (int i = 0; i < depth; ++i)
        {
            const auto stated = 1 + compressedLength (1) + innerVarBytes; // marker, element count, element
            statedSizes.push_back (stated);
            innerVarBytes = compressedLength (stated) + stated;
        }
    }

    BlockWriter nestedArrays;
    nestedArrays.name ("PARAMETERS").count (1).name ("a");
    for (auto it = statedSizes.rbegin(); it != statedSizes.rend(); ++it)
        nestedArrays.count (*it).byte (7).count (1);
    nestedArrays.count (0).count (1).tree (mixChild);
    check.expectRefused (juce::String (depth) + " nested arrays", nestedArrays.block());

    check.report ("nested blocks");
}

TEST (State, NaNValueKeepsThatParameterAndAppliesTheRest)
{
    const std::vector<std::pair<const char*, juce::var>> badValues {
        { "NaN", std::numeric_limits<double>::quiet_NaN() },
        { "the text \"nan\"", "nan" },
    };

    FlangerProcessor source;
    setOtherValues (source);
    const auto state = source.apvts.copyState();

    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        for (const auto& [what, value] : badValues)
        {
            FlangerProcessor target;
            setFixtureValues (target);
            auto expected = valuesOf (source);
            expected.v[i] = valuesOf (target).v[i];

            auto tree = state.createCopy();
            tree.getChildWithProperty ("id", juce::String (parameterIds[i])).setProperty ("value", value, nullptr);
            restore (target, serialise (tree));
            EXPECT_EQ (valuesOf (target), expected) << parameterIds[i] << " = " << what;
        }
    }

    // A non-finite value under an id that names no parameter, or an id that is itself a non-finite number, is
    // harmless: the rest applies.
    for (const auto& child : { paramChild ("chorus", std::numeric_limits<double>::quiet_NaN()),
                               juce::ValueTree ("PARAM", { { "id", std::numeric_limits<double>::quiet_NaN() }, { "value", 1.0 } }),
                               juce::ValueTree ("PARAM", { { "id", -std::numeric_limits<double>::infinity() }, { "value", 1.0 } }) })
    {
        FlangerProcessor target;
        setFixtureValues (target);
        auto tree = state.createCopy();
        tree.appendChild (child.createCopy(), nullptr);
        restore (target, serialise (tree));
        EXPECT_EQ (valuesOf (target), valuesOf (source)) << child.toXmlString();
    }
}

// A NaN that a host once sent never reaches the parameter, and so never the project it saves: reloading that
// project brings back every setting.
TEST (State, ProjectSavedAfterAHostSentNaNRestoresEverySetting)
{
    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        FlangerProcessor source;
        setOtherValues (source);
        const auto expected = valuesOf (source);
        source.apvts.getParameter (parameterIds[i])->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

        FlangerProcessor target;
        setFixtureValues (target);
        restore (target, save (source));
        EXPECT_EQ (valuesOf (target), expected) << "NaN in " << parameterIds[i];
    }
}

// A block as a damaged project holds it: "rate" stored as the text "3." and a byte that is not UTF-8, an unknown
// id, and "mix" without a value. It loads as rate 3; saving and loading again must give rate 3 too, not whatever
// the text becomes once it is written back.
TEST (State, ValueStoredAsBrokenTextSavesAsTheNumberItLoadedAs)
{
    const std::uint8_t block[] {
        0x50, 0x41, 0x52, 0x41, 0x4d, 0x45, 0x54, 0x45, 0x52, 0x53, 0x00, 0x00, 0x01, 0x03, 0x50, 0x41,
        0x52, 0x41, 0x4d, 0x00, 0x01, 0x02, 0x69, 0x64, 0x00, 0x01, 0x06, 0x05, 0x72, 0x61, 0x74, 0x65,
        0x00, 0x76, 0x61, 0x6c, 0x75, 0x65, 0x00, 0x01, 0x05, 0x05, 0x33, 0x2e, 0xb5, 0x00, 0x00, 0x50,
        0x41, 0x52, 0x41, 0x4d, 0x00, 0x01, 0x02, 0x69, 0x64, 0x00, 0x01, 0x07, 0x05, 0x64, 0x65, 0x70,
        0xe6, 0x68, 0x00, 0x76, 0x61, 0x6c, 0x75, 0x65, 0x00, 0x01, 0x05, 0x41, 0x03, 0x00, 0x00, 0x00,
        0x00, 0x50, 0x41, 0x52, 0x41, 0x4d, 0x00, 0x01, 0x01, 0x69, 0x64, 0x00, 0x01, 0x05, 0x05, 0x6d,
        0x69, 0x78, 0x00, 0x00,
    };

    FlangerProcessor first;
    first.setStateInformation (block, (int) sizeof (block));
    EXPECT_FLOAT_EQ (kov::test::rawParameter (first.apvts, "rate"), 3.0f);

    FlangerProcessor second;
    restore (second, save (first));
    EXPECT_EQ (valuesOf (second), valuesOf (first));
}

TEST (State, InfiniteAndHugeValuesAreClampedLikeAnyOutOfRangeValue)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const std::vector<std::tuple<const char*, juce::var, bool>> cases {
        // what, value, lands on the range's end (else its start)
        { "+inf", inf, true },
        { "-inf", -inf, false },
        { "1e300, infinite as a float", 1.0e300, true },
        { "-1e300", -1.0e300, false },
        { "the text \"-inf\"", "-inf", false },
    };

    FlangerProcessor source;
    setOtherValues (source);
    const auto state = source.apvts.copyState();

    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        const auto* id = parameterIds[i];

        for (const auto& [what, value, toEnd] : cases)
        {
            FlangerProcessor target;
            setFixtureValues (target);

            auto tree = state.createCopy();
            tree.getChildWithProperty ("id", juce::String (id)).setProperty ("value", value, nullptr);
            restore (target, serialise (tree));

            auto expected = valuesOf (source);
            const auto range = target.apvts.getParameterRange (id);
            expected.v[i] = toEnd ? range.end : range.start;
            EXPECT_EQ (valuesOf (target), expected) << id << " = " << what;
        }
    }
}

TEST (State, MutatedBlocksKeepEveryParameterFiniteAndInRange)
{
    const auto base = otherValuesBlock();
    FlangerProcessor target;
    setFixtureValues (target);

    juce::Random rng (0x6b6f76);
    constexpr int numMutants = 20000;
    int changedValues = 0, unrestorableSaves = 0, firstUnrestorable = -1;
    double worstMs = 0.0;

    auto mutate = [&rng] (juce::MemoryBlock& block)
    {
        const auto size = (int) block.getSize();
        const auto pos = size > 0 ? rng.nextInt (size) : 0;
        auto* bytes = static_cast<juce::uint8*> (block.getData());

        switch (size > 0 ? rng.nextInt (6) : 2)
        {
            case 0: // flip bits
                bytes[pos] ^= (juce::uint8) (1 + rng.nextInt (255));
                break;
            case 1: // a small number where a count or a terminator was
                bytes[pos] = (juce::uint8) rng.nextInt (8);
                break;
            case 2: // insert random bytes
            {
                juce::uint8 extra[8];
                const auto n = 1 + rng.nextInt (8);
                for (int i = 0; i < n; ++i)
                    extra[i] = (juce::uint8) rng.nextInt (256);
                block.insert (extra, (size_t) n, (size_t) pos);
                break;
            }
            case 3: // delete bytes
                block.removeSection ((size_t) pos, (size_t) (1 + rng.nextInt (8)));
                break;
            case 4: // inflate: make this byte announce a huge or negative four-byte count
            {
                const juce::uint8 widths[] { 0x04, 0x84, 0x05, 0x7f };
                const juce::uint8 huge[] { 0xff, 0xff, 0xff, 0x7f };
                bytes[pos] = widths[rng.nextInt (4)];
                block.insert (huge, sizeof (huge), (size_t) pos + 1);
                break;
            }
            case 5: // copy a slice elsewhere, duplicating names, values or whole children
            {
                const auto from = rng.nextInt (size);
                const auto n = 1 + rng.nextInt (juce::jmin (32, size - from));
                juce::MemoryBlock slice (bytes + from, (size_t) n);
                block.insert (slice.getData(), slice.getSize(), (size_t) pos);
                break;
            }
            default:
                break;
        }
    };

    for (int i = 0; i < numMutants; ++i)
    {
        juce::MemoryBlock mutant (base);
        for (int n = 1 + rng.nextInt (4); --n >= 0;)
            mutate (mutant);

        const auto before = valuesOf (target);
        worstMs = std::max (worstMs, millisecondsToRun ([&]
                                                        { restore (target, mutant); }));

        const auto after = valuesOf (target);
        ASSERT_TRUE (isInRange (target, after)) << "mutant " << i << " left " << testing::PrintToString (after);
        changedValues += after != before ? 1 : 0;

        // Whatever a restore accepted, the next save must carry it into a fresh processor.
        if (i % 10 == 0)
        {
            FlangerProcessor fresh;
            setThirdValues (fresh);
            restore (fresh, save (target));

            if (! nearlySameValues (valuesOf (fresh), after) && unrestorableSaves++ == 0)
                firstUnrestorable = i;
        }
    }

    std::cout << "[   INFO   ] " << numMutants << " mutants, " << changedValues << " changed values, slowest restore "
              << worstMs << " ms" << std::endl;
    EXPECT_EQ (unrestorableSaves, 0) << "saves that did not restore; the first after mutant " << firstUnrestorable;
}

//==============================================================================
/*  tests/fixtures/state-v0.1.0.bin is the block that version 0.1.0 saved for the fixture values.
    It was written once by the disabled test below:
        build/tests/kov_plugin_tests --gtest_also_run_disabled_tests --gtest_filter=StateFixture.DISABLED_WriteFixture
    Never regenerate it to make a test pass: later versions must keep loading what this version saved.
*/
TEST (StateFixture, DISABLED_WriteFixture)
{
    FlangerProcessor p;
    setFixtureValues (p);
    const auto block = save (p);
    ASSERT_TRUE (fixtureFile().replaceWithData (block.getData(), block.getSize()));
}

TEST (StateFixture, Version010BlockLoadsIntoAFreshProcessor)
{
    juce::MemoryBlock block;
    ASSERT_TRUE (fixtureFile().loadFileAsData (block)) << fixtureFile().getFullPathName();

    FlangerProcessor p;
    restore (p, block);

    // The values sit on their grids, so only float rounding may separate them from the literals.
    EXPECT_TRUE (nearlySameValues (valuesOf (p), Values { { 1.23f, 3.45f, 67.8f, 89.0f, 1.0f } }));
}

TEST (StateFixture, ThisVersionStillWritesTheFixtureBytes)
{
    juce::MemoryBlock fixture;
    ASSERT_TRUE (fixtureFile().loadFileAsData (fixture)) << fixtureFile().getFullPathName();

    FlangerProcessor p;
    setFixtureValues (p);
    const auto block = save (p);

    size_t firstDifference = 0;
    while (firstDifference < juce::jmin (block.getSize(), fixture.getSize()) && block[firstDifference] == fixture[firstDifference])
        ++firstDifference;

    EXPECT_EQ (block, fixture) << "saved " << block.getSize() << " bytes, fixture has " << fixture.getSize()
                               << ", first difference at byte " << firstDifference;
}
