// The statements of the biometrics layer: CREATE BIOMETRIC, BIOMETRIC
// ENROLL, IDENTIFY and VERIFY (bio_statements.cpp), and RECOGNIZE
// (recognize.cpp). The layer puts them in the dispatcher's slots
// (bio_hooks.cpp).
#pragma once

struct VELQUOR_OBJECT;

// 1 on success, 0 on failure (after a report).
int bio_statement(VELQUOR_OBJECT *obj);
int recognize_statement(VELQUOR_OBJECT *obj);
