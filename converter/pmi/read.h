// The read of the file's PMI from the reader's parsed model, right after the transfer, while the
// reader still holds its entities and what each became.
#pragma once

#include <XSControl_WorkSession.hxx>

// Fills gAnnotations from the session's model and its transfer. Never throws and never faults out:
// anything that stops the read (a kernel exception, a memory fault, a missing entity) leaves
// gAnnotations empty and says why in gPmiFailure. Does nothing on a model without PMI entities.
void readPmiOf(const Handle(XSControl_WorkSession)& session);
