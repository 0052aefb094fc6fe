// A started instance (local mode) on a temporary home with its db directory,
// one statement object on it, and the thread directory put back afterwards.
#pragma once
#include "core/platform/text.h"
#include "home_fixture.h"

class CatalogTest : public StartedHomeTest {
protected:
    void SetUser(const char *name, char privilege)
    {
        CopyText(obj()->user_name, sizeof obj()->user_name, name);
        obj()->privilege = privilege;
    }
};
