# A module beside the script named like a standard one: never imported in its place.
raise RuntimeError("the json.py beside the script was imported")
