/*
 * Keeps a listener on a component's nested children for its lifetime.
 */
#include "ChildMouseEvents.h"

ChildMouseEvents::ChildMouseEvents (juce::Component& ownerToServe)
    : owner (ownerToServe)
{
    owner.addMouseListener (this, true);
}

ChildMouseEvents::~ChildMouseEvents()
{
    owner.removeMouseListener (this);
}
