// Stored password values are salted with random bytes, so a test cannot
// compute the value it expects: it checks the value's form and that the
// password verifies against it.
#pragma once
#include <string>

#include "security/password_hash.h"

// True when stored is the salted form and the password verifies against it.
inline bool IsSaltedFormOf(const std::string &stored, const std::string &password)
{
    return stored.size() == kSaltedRecordSize - 1 && IsSaltedPasswordForm(stored.c_str()) &&
           VerifyPassword(password.c_str(), stored.c_str()) == 1;
}
