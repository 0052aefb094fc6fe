// Three sessions logged in on a fresh home: olga, an ordinary user; adam, an
// administrator of "default"; root, the superuser.
#pragma once
#include <string>

#include "login_fixture.h"

class AdmissionTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("olga", "secret1", "O");
        AddUser("adam", "adminpw", "A", "Admin");
        AddUserRow(obj_, "root", Stored("rootpw"), "S", "system");
        olga_ = LoggedIn("olga", "secret1");
        adam_ = LoggedIn("adam", "adminpw");
        root_ = LoggedIn("root", "rootpw");
    }
    VELQUOR_OBJECT *olga_ = nullptr;
    VELQUOR_OBJECT *adam_ = nullptr;
    VELQUOR_OBJECT *root_ = nullptr;
};
