// The wiring of the layers below exec to the functions above them that they
// call (core/hooks.h names what core needs, store/store_hooks.h what the
// record store needs, security/security_hooks.h what the models of users,
// locks and databases need). Runs once per process, from CreateVelquorInstance;
// later calls do nothing. The statement layer fills its own slots (the
// statement road, CREATE TABLE) from statements/statement_hooks.cpp.
#pragma once

void InstallEngineHooks();
