// Knowing when the application has started the launcher's own executable
// again: such a run joins ours and loads from the target directory, outside
// the child's job, possibly only after the child itself has ended.
#pragma once

// True while a live process that the child started (directly, or through
// processes of its own that are still alive) runs this launcher's
// executable; creation times tell such a process apart from one that only
// carries a recorded parent id which the system has since given to another. Such a process uses the target directory, or is about to:
// between its start and its loading of the application nothing in the
// directory shows it. False when there is no child id or no process list,
// and, without reading the list, while the system counts no handle to this
// process beyond those it published for its children (every process that
// joined the run holds a copy of one).
bool application_relaunch_running();
