#pragma once
#include "editor/PlaceholderPage.h"

class InternalPlugin;

/** The "My Account" page (a plain page until the account pages are built). */
class AccountUI : public PlaceholderPage
{
public:
    explicit AccountUI (InternalPlugin* p) : PlaceholderPage ("My Account", 640, 422), processor (p) {}

private:
    [[maybe_unused]] InternalPlugin* processor;
};
