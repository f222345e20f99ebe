#pragma once
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/** The reader of the XML that ".fx" preset files hold: elements and their attributes, as
    juce::ValueTree::fromXml makes them (an attribute named "base64:<name>" becomes binary data under
    <name>), with white space, text, CDATA sections, comments and processing instructions skipped.

    Unlike a general XML parser it takes time and memory in proportion to the text, never more, and
    refuses what would cost more: document type declarations (the general parser expands their entities,
    each possibly into further entities, without bound); elements nested more deeply than maxDepth;
    more than maxItems elements and attributes in all or maxAttributes in one element; more than maxNames
    distinct names (each becomes a pooled identifier, and the pool's cost rises with the square of their
    count). Presets use a small fraction of each.

    As the program's earlier reader did, it takes any name in a closing tag, keeps the first of two
    attributes of the same name, reads an entity it does not know as its name, and ignores what
    follows the first element. */
namespace PresetXml
{
    constexpr int maxDepth = 100;
    constexpr int maxItems = 50000;
    constexpr int maxNames = 4096;
    constexpr int maxAttributes = 1024;     // of one element

    /** The tree of the text's first element, or an invalid tree with a short reason in error. */
    juce::ValueTree parse (const juce::String& text, juce::String& error);
}
