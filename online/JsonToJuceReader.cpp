#include "JsonToJuceReader.h"

JsonToJuceReader::JsonToJuceReader (juce::CriticalSection* lockToHold)
    : juce::Thread ("json reader thread"), lock (lockToHold)
{
}

JsonToJuceReader::~JsonToJuceReader()
{
    stopThread (-1);
}

juce::String JsonToJuceReader::checkBounds (const char* utf8, size_t numBytes)
{
    if (numBytes > maxTextBytes)
        return "reply too large (" + juce::String ((juce::int64) numBytes) + " bytes)";

    if (! juce::CharPointer_UTF8::isValidString (utf8, (int) numBytes))
        return "reply is not UTF-8 text";

    // Nesting depth of objects and arrays outside strings (the parser takes '...' strings too).
    int depth = 0;
    char quote = 0;
    bool escaped = false;

    for (size_t i = 0; i < numBytes; ++i)
    {
        const char c = utf8[i];

        if (quote != 0)
        {
            if (escaped)          escaped = false;
            else if (c == '\\')   escaped = true;
            else if (c == quote)  quote = 0;
            continue;
        }

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return "reply nested deeper than " + juce::String (maxDepth) + " levels";
        }
        else if (c == '}' || c == ']')
            --depth;
    }

    return {};
}

bool JsonToJuceReader::parseInto (const juce::String& text, juce::ValueTree tree)
{
    target = tree;
    parsed = juce::var();
    error = checkBounds (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (error.isNotEmpty())
        return false;

    if (text.isEmpty())
    {
        error = "empty reply";
        return false;
    }

    const auto result = juce::JSON::parse (text, parsed);

    if (result.failed())
    {
        error = "malformed reply: " + result.getErrorMessage();
        return false;
    }

    if (! (parsed.isObject() || parsed.isArray()))
    {
        error = "reply is neither an object nor an array";
        return false;
    }

    return convertObject (parsed, target);
}

bool JsonToJuceReader::convertObject (const juce::var& value, juce::ValueTree tree)
{
    return convertObjectAt (value, tree, 1);
}

bool JsonToJuceReader::convertArray (const juce::var& value, juce::ValueTree tree)
{
    return convertArrayAt (value, tree, 1);
}

bool JsonToJuceReader::convertObjectAt (const juce::var& value, juce::ValueTree& tree, int depth)
{
    if (! (value.isObject() || value.isArray()))
        return false;

    if (depth > maxDepth)
        return true;   // deeper levels are not followed

    if (auto* object = value.getDynamicObject())
    {
        const auto& members = object->getProperties();

        for (int i = members.size(); --i >= 0;)
        {
            const auto name = members.getName (i);
            const auto& member = *members.getVarPointerAt (i);

            // A member without a name can be neither a property nor a child type.
            if (name.isNull() || name.toString().isEmpty())
                continue;

            if (member.isArray() || member.isObject())
            {
                juce::ValueTree child (name);
                tree.appendChild (child, nullptr);

                if (member.isArray())
                    convertArrayAt (member, child, depth + 1);
                else
                    convertObjectAt (member, child, depth + 1);
            }
            else
            {
                tree.setProperty (name, member, nullptr);
            }
        }

        return true;
    }

    if (value.isArray())
        return convertArrayAt (value, tree, depth);

    return true;   // another kind of object (not made by the JSON reader): nothing to convert
}

bool JsonToJuceReader::convertArrayAt (const juce::var& value, juce::ValueTree& tree, int depth)
{
    const auto* elements = value.getArray();

    if (elements == nullptr || depth > maxDepth)
        return true;

    for (int i = 0; i < elements->size(); ++i)
    {
        const auto& element = elements->getReference (i);

        if (element.getDynamicObject() != nullptr)
        {
            juce::ValueTree child ("object");
            tree.appendChild (child, nullptr);
            convertObjectAt (element, child, depth + 1);
        }
        else if (element.isArray())
        {
            juce::ValueTree child ("array");
            tree.appendChild (child, nullptr);
            convertArrayAt (element, child, depth + 1);
        }
        else
        {
            tree.setProperty (juce::Identifier (juce::String (i)), element.toString(), nullptr);
        }
    }

    return true;
}

void JsonToJuceReader::run()
{
    if (lock != nullptr)
    {
        const juce::ScopedLock sl (*lock);
        convertObject (parsed, target);
    }
    else
    {
        convertObject (parsed, target);
    }
}
