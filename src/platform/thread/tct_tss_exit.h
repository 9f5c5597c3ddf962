/* Internal to the thread layer: runs the calling thread's destructor
 * passes (at most four) and frees its storage list. */
#ifndef TOVREL2_PLATFORM_TCT_TSS_EXIT_H
#define TOVREL2_PLATFORM_TCT_TSS_EXIT_H

void tct__tss_run_destructors(void);

#endif
