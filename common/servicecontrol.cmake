# Service control (stop and wait) shared by the configurator and the
# installer's library.  Included in the Windows tree only.
target_sources(vkcommon PRIVATE serviceControl.cpp)
