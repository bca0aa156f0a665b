"""A TarvoNative component that works in a background thread and tells the host how the work
goes with external events.

Connect it with AddIn.ConnectMainModule("background_job") (background_job.host does, from
this folder). Start returns at once; the work (counting the primes below a limit, slice by
slice) runs in a thread of the component's own, which raises an external event in the host
after each slice and at the end. The host's script is free meanwhile: it handles the events
as they come, or waits for the end with Wait.
"""

import threading

from AddInDefBaseTarvoNative import AddInDefBase
from interfacing import *

SOURCE = "BackgroundJob"


def _count_primes(lo, hi):
    return sum(1 for n in range(max(lo, 2), hi) if all(n % d for d in range(2, int(n ** 0.5) + 1)))


@Component
class BackgroundJob:
    Enterprise: AddInDefBase

    def __init__(self):
        self._thread = None
        self._result = None

    def _get_result(self):
        # None (the host's Undefined) until the job has finished.
        return self._result

    Result = Readable("Result", "Результат")(property(_get_result))

    @Procedure("Start", "Запустить")
    def Start(self, limit=20000, slices=4):
        if self._thread is not None and self._thread.is_alive():
            raise RuntimeError("the job is still running")
        # Room for the events the host has not handled yet, one per slice and the last one.
        self.Enterprise.SetEventBufferDepth(int(slices) + 1)
        self._result = None
        # A daemon thread: a host that ends before the job does is not held up by it.
        self._thread = threading.Thread(target=self._work, args=(int(limit), int(slices)), daemon=True)
        self._thread.start()

    def _work(self, limit, slices):
        # Runs between the host's calls: the library lets Python threads run whenever the host
        # is not inside one, and the events reach the host from this thread.
        try:
            found = 0
            for i in range(slices):
                found += _count_primes(limit * i // slices, limit * (i + 1) // slices)
                self.Enterprise.ExternalEvent(SOURCE, "progress", "%d of %d" % (i + 1, slices))
            self._result = found
            self.Enterprise.ExternalEvent(SOURCE, "done", str(found))
        except Exception as e:
            # Nobody would see an exception of this thread: the host is told instead.
            self.Enterprise.ExternalEvent(SOURCE, "failed", "%s: %s" % (type(e).__name__, e))

    @Function("Wait", "Дождаться")
    def Wait(self, seconds=60):
        # True when the job has finished (or never started) within the seconds.
        if self._thread is None:
            return True
        self._thread.join(float(seconds))
        return not self._thread.is_alive()
