// A file below a database home whose change page is mapped, with a second
// name (a hard link) below no home: a taker that reaches the file through
// that name is announced nowhere a keeper of the file looks.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/platform/change_page.h"
#include "temp_home.h"

struct LinkedHomeFile {
    TempHome home;
    TempHome outside;
    std::string file;   // db/people.dbf below the home
    std::string aside;  // the same file, below no home

    // Call under ASSERT_NO_FATAL_FAILURE.
    void Make()
    {
        ASSERT_TRUE(QRV_AttachChangePage(home.path().c_str()));
        home.write("db/people.dbf", "0123456789");
        file = home.sub("db/people.dbf");
        aside = outside.sub("people.dbf");
        ASSERT_EQ(link(file.c_str(), aside.c_str()), 0);
    }
};
