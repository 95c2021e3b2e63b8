// What keeps the module loaded: live objects and server locks of its class factories.
#pragma once

void ModuleObjectCreated();
void ModuleObjectDestroyed();
void ModuleLockServer(bool lock);
bool ModuleCanUnload();
