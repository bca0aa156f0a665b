# A component beside modules named like standard ones: it gets the standard ones.
import json
import os
import sys
import warnings

from interfacing import *


@Component
class BesideNames:
    @Function("Json")
    def json_text(self):
        return json.dumps({"from": "the standard library"})

    @Function("ScriptFolderIsLast")
    def script_folder_is_last(self):
        return sys.path[-1] == os.path.dirname(os.path.abspath(__file__))
