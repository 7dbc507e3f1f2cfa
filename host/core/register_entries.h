// Registers every entry of HOST_ENTRY_OWNERS whose owner the including file
// stands for (see entry_owners.h). Included inside an install function, once
// the file defined HOST_OWNS_<Owner> for its owners; no include guard, for
// it is meant to be included once in each such function. The file includes
// "host/core/entry_owners.h" at its top.
#ifndef HOST_ENTRY_OWNERS
#error "include host/core/entry_owners.h at the top of the file first"
#endif

#ifndef HOST_OWNS_Core
#define HOST_OWNS_Core(table, name)
#endif
#ifndef HOST_OWNS_Files
#define HOST_OWNS_Files(table, name)
#endif
#ifndef HOST_OWNS_Views
#define HOST_OWNS_Views(table, name)
#endif
#ifndef HOST_OWNS_Menus
#define HOST_OWNS_Menus(table, name)
#endif
#ifndef HOST_OWNS_Dialogs
#define HOST_OWNS_Dialogs(table, name)
#endif
#ifndef HOST_OWNS_Texts
#define HOST_OWNS_Texts(table, name)
#endif
#ifndef HOST_OWNS_Documents
#define HOST_OWNS_Documents(table, name)
#endif
#ifndef HOST_OWNS_DocumentStreams
#define HOST_OWNS_DocumentStreams(table, name)
#endif
#ifndef HOST_OWNS_DocumentEdits
#define HOST_OWNS_DocumentEdits(table, name)
#endif
#ifndef HOST_OWNS_DocumentFiles
#define HOST_OWNS_DocumentFiles(table, name)
#endif
#ifndef HOST_OWNS_NotProvided
#define HOST_OWNS_NotProvided(table, name)
#endif

#define HOST_REGISTER_OWNED(table, name, owner) HOST_OWNS_##owner(table, name)
HOST_ENTRY_OWNERS(HOST_REGISTER_OWNED)
#undef HOST_REGISTER_OWNED

#undef HOST_OWNS_Core
#undef HOST_OWNS_Files
#undef HOST_OWNS_Views
#undef HOST_OWNS_Menus
#undef HOST_OWNS_Dialogs
#undef HOST_OWNS_Texts
#undef HOST_OWNS_Documents
#undef HOST_OWNS_DocumentStreams
#undef HOST_OWNS_DocumentEdits
#undef HOST_OWNS_DocumentFiles
#undef HOST_OWNS_NotProvided
