// One host request end to end, quiet misses, calls before Init, the log file, embedded modules.
#include "test_bridge_support.h"

namespace {

using namespace bridge_test;

// Sends requests to a live component as a host would, through the raw interface or the comp_
// helpers, and checks the three places an outcome can show: the returned value, the messages
// recorded by the host services, and the log. Python run through Prepare, Exec and Repr sets up
// state inside the interpreter or reads it back as text. Distinctive marker strings tie a log
// entry or message to the request that caused it. Tests that provoke a failure clear the recorded
// messages before they check something new, because messages pile up until cleared.
class Bridge : public ComponentTest {};

// The number from FindMethod is the key for the steps that follow. The default is fetched for
// parameter 1 because parameters count from zero: of the two reported, 0 is the expression and 1
// has the default.
TEST_F(Bridge, EvaluatingOnePlusOneFollowsTheHostsWholeRoad) {
    const std::u16string name = ToHostText("ПитонВычислить");
    const long number = raw()->FindMethod(name.c_str());
    // The number is part of what the tests pin: methodName(5, ...) below expects the same method
    // under both its names, so reordering the connector's methods breaks both tests.
    ASSERT_EQ(number, 5);
    EXPECT_EQ(raw()->GetNParams(number), 2);
    tVariant def = MakeEmpty();
    ASSERT_TRUE(raw()->GetParamDefValue(number, 1, &def));
    EXPECT_EQ(def.vt, VTYPE_I4);
    EXPECT_EQ(def.lVal, 0);
    EXPECT_TRUE(raw()->HasRetVal(number));

    // The default goes back in exactly as the library gave it, so the call carries both parameters
    // that GetNParams announced.
    tVariant params[2] = {Str("1+1"), def};
    tVariant result = MakeEmpty();
    ASSERT_TRUE(raw()->CallAsFunc(number, &result, params, 2));
    EXPECT_EQ(result.vt, VTYPE_I4);
    EXPECT_EQ(result.lVal, 2);
    // The arguments stay the caller's after the call and the result becomes the caller's, so all
    // three variants are released through the component's memory manager.
    for (tVariant& p : params) FreeVariant(comp_.memory(), p);
    FreeVariant(comp_.memory(), result);
    EXPECT_TRUE(services().messages().empty()) << "nothing is relayed after a clean call";
}

TEST_F(Bridge, UnknownMethodIsAQuietMiss) {
    const std::u16string name = ToHostText("NoSuchMethod_road_4f1c");
    EXPECT_EQ(raw()->FindMethod(name.c_str()), -1);
    EXPECT_TRUE(services().messages().empty());
    // A miss is an ordinary answer to a host that probes for names, so it must leave no trace in
    // the log either. The odd name keeps entries from other requests from matching.
    EXPECT_FALSE(LogContains("NoSuchMethod_road_4f1c"));
}

TEST_F(Bridge, UnknownPropertyIsAQuietMiss) {
    const std::u16string name = ToHostText("NoSuchProperty_road_77aa");
    EXPECT_EQ(raw()->FindProp(name.c_str()), -1);
    EXPECT_TRUE(services().messages().empty());
    EXPECT_FALSE(LogContains("NoSuchProperty_road_77aa"));
}

// The second argument picks the language of the name: 0 gives the Latin one, 1 the Cyrillic one.
TEST_F(Bridge, MethodNamesComeBackAsHostText) {
    EXPECT_EQ(comp_.methodName(5, 0), std::optional<std::string>("PythonEvaluate"));
    EXPECT_EQ(comp_.methodName(5, 1), std::optional<std::string>("ПитонВычислить"));
    EXPECT_EQ(comp_.methodName(1000, 0), std::nullopt);
    EXPECT_TRUE(services().messages().empty()) << "an unknown number has no name, and that is no error";
}

TEST_F(Bridge, ConnectedMembersAreCalledWithConvertedArguments) {
    ASSERT_EQ(Connect("bridge_members"), 0);
    // Cyrillic and an emoji together cover both one-unit and two-unit characters of UTF-16, in the
    // argument and again in the result.
    CallResult echo = comp_.callMethod("Echo", {Str("Привет, 😀")});
    ASSERT_TRUE(echo.ok) << echo.failure;
    EXPECT_EQ(echo.value.utf8(), "Привет, 😀");

    CallResult value = comp_.getProperty("Value");
    ASSERT_TRUE(value.ok) << value.failure;
    EXPECT_EQ(value.value.i4(), 7);
    CallResult set = comp_.setProperty("Value", MakeI4(11));
    ASSERT_TRUE(set.ok) << set.failure;
    // Reading the property again shows that the new value arrived at the Python member, which the
    // success of the set alone would not prove.
    EXPECT_EQ(comp_.getProperty("Value").value.i4(), 11);
    EXPECT_EQ(comp_.propName(0, 1), std::optional<std::string>("Значение"));
    EXPECT_TRUE(services().messages().empty());
}

TEST_F(Bridge, ExceptionTracebacksReachTheLogFile) {
    // The raise sits in a named function so that the traceback has a frame whose name can be
    // searched for.
    CallResult r = Exec("def inner_road_fn():\n    raise ValueError('traceback_marker_road_19e2')\ninner_road_fn()");
    EXPECT_TRUE(r.ok) << "the request still answers success";
    const std::string log = LogText();
    const std::size_t at = log.find("ValueError: traceback_marker_road_19e2");
    ASSERT_NE(at, std::string::npos) << "log at " << LogPath();
    // Searches backwards from the exception line to the head of its own record. The search is
    // case-sensitive, so the "Error" in "ValueError" does not match. The slice between the two
    // positions then holds this record's traceback and not an older one.
    const std::size_t entry = log.rfind("ERROR", at);
    ASSERT_NE(entry, std::string::npos);
    const std::string record = log.substr(entry, at - entry);
    EXPECT_NE(record.find("Traceback (most recent call last)"), std::string::npos) << record;
    EXPECT_NE(record.find("inner_road_fn"), std::string::npos) << record;
    // The host gets the exception's type and text without the traceback, which stays in the log.
    EXPECT_EQ(RelayedErrors(services()), std::vector<std::string>{"ValueError: traceback_marker_road_19e2"});
}

TEST_F(Bridge, EmbeddedModulesAreTheCodeOfTheSourceFiles) {
    // Each source file is loaded again under another name and compared with the built-in module
    // (leaving out the declaration slots, which connections of other tests may have filled).
    const std::string modules = std::string(TARVO_FIXTURES_DIR) + "/../../python";
    // _shape reduces a module to something comparable: a class becomes its sorted member names, a
    // function its positional parameter names, and a plain constant its value. Imported modules
    // and double-underscore names are dropped, since those differ by how a module was loaded.
    ASSERT_TRUE(
        Prepare("import importlib.util, sys, connectorTarvoNative, interfacing\n"
                "def _load(name, path):\n"
                "    found = importlib.util.spec_from_file_location(name, path)\n"
                "    m = importlib.util.module_from_spec(found)\n"
                "    found.loader.exec_module(m)\n"
                "    return m\n"
                "def _shape(m):\n"
                "    out = {}\n"
                "    for k, v in sorted(vars(m).items()):\n"
                "        if k.startswith(('__', 'IB5826', 'D0C4EF')) or type(v).__name__ == 'module': continue\n"
                "        if isinstance(v, type): out[k] = sorted(x for x in vars(v) if not x.startswith('__'))\n"
                "        elif callable(v): out[k] = v.__code__.co_varnames[:v.__code__.co_argcount]\n"
                "        elif isinstance(v, (str, int, list, tuple)) or v is None: out[k] = v\n"
                "    return out\n"
                "file_connector = _load('file_connector', " +
                PyPath(modules + "/connectorTarvoNative.py") +
                ")\n"
                "file_interfacing = _load('file_interfacing', " +
                PyPath(modules + "/interfacing.py") + ")\n"));
    EXPECT_EQ(Repr("_shape(connectorTarvoNative) == _shape(file_connector)"), "True");
    EXPECT_EQ(Repr("_shape(interfacing) == _shape(file_interfacing)"), "True");
    EXPECT_EQ(Repr("connectorTarvoNative.__all__"), "['TarvoConnector', 'ObjectIndexError']");
    // _shape skips double-underscore names inside classes, so the connector class is compared once
    // more with its full dictionary, which includes names such as __init__.
    EXPECT_EQ(Repr("sorted(connectorTarvoNative.TarvoConnector.__dict__) == "
                   "sorted(file_connector.TarvoConnector.__dict__)"),
              "True");
    // Being listed here means the interpreter has the modules compiled in and needs no file on the
    // module path to import them.
    EXPECT_EQ(Repr("'interfacing' in sys.builtin_module_names and "
                   "'connectorTarvoNative' in sys.builtin_module_names"),
              "True");
    EXPECT_TRUE(services().messages().empty());
}

// The standard modules the bridge and the conversions offer as attributes; locale is imported only
// when it is first asked for, so the start does without it.
TEST_F(Bridge, BuiltInModulesOfferTheirStandardModulesAndLocaleOnFirstUse) {
    ASSERT_TRUE(Prepare("import intermedTarvoNative as b, utilsTarvoNative as u, logging, traceback"));
    for (const char* m : {"b", "u"}) {
        SCOPED_TRACE(m);
        const std::string name = m;
        // The order of these three checks matters. vars() looks at the module's dictionary without
        // asking for the attribute, so it can show that locale is absent; the next line asks for
        // it, and from then on it is stored there.
        EXPECT_EQ(Repr("'locale' in vars(" + name + ")"), "False");
        EXPECT_EQ(Repr(name + ".locale is __import__('locale')"), "True");
        EXPECT_EQ(Repr("'locale' in vars(" + name + ")"), "True");
        EXPECT_EQ(Repr(name + ".logging is logging"), "True");
        // getattr falls back to its default only on AttributeError, so this also shows that an
        // unknown name raises that type and no other.
        EXPECT_EQ(Repr("getattr(" + name + ", 'no_such_name_7c', 'absent')"), "'absent'");
    }
    EXPECT_EQ(Repr("b.format_exc is traceback.format_exc"), "True");
    EXPECT_EQ(Repr("u.no_such_name_7c"),
              "raised AttributeError: module 'utilsTarvoNative' has no attribute "
              "'no_such_name_7c'");
    services().clearMessages();
    EXPECT_EQ(Repr("b.no_such_name_7c"),
              "raised AttributeError: module 'intermedTarvoNative' has no attribute "
              "'no_such_name_7c'");
    services().clearMessages();
}

TEST_F(Bridge, HandleExceptionFromPythonLogsAndShowsThroughTheConnector) {
    ASSERT_TRUE(
        Prepare("import intermedTarvoNative, bridge_patch\n"
                "intermedTarvoNative.HandleException(None, ValueError('unshown_marker_5e'))"));
    EXPECT_TRUE(LogContains("ValueError: unshown_marker_5e")) << "without a connector it is only logged";
    EXPECT_TRUE(Exec("intermedTarvoNative.HandleException(bridge_patch.connector_of(Enterprise), "
                     "KeyError('shown_marker_5e'))")
                    .ok);
    // Nothing was cleared since the first HandleException call, so a list with this one entry also
    // proves that the call without a connector relayed nothing. The quotes belong to the text
    // because Python shows a KeyError's key by its repr.
    EXPECT_EQ(RelayedErrors(services()), std::vector<std::string>{"KeyError: 'shown_marker_5e'"});
    services().clearMessages();
    EXPECT_EQ(Repr("intermedTarvoNative.HandleException(None, 5)"),
              "raised TypeError: HandleException() needs an exception instance");
}

// A component that has its allocator but no connection yet.
class BridgeBeforeInit : public ComponentTest {
protected:
    // Without Init the component has no host connection to send messages through; the test calls
    // Init itself later.
    HostSetup Setup() const override {
        HostSetup s;
        s.callInit = false;
        return s;
    }
};

TEST_F(BridgeBeforeInit, ExceptionsAreLoggedButNotShown) {
    // int() quotes the text it cannot parse in its ValueError, which is how the marker gets into
    // the log.
    CallResult r = Eval("int('before_init_marker_3c0d')");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(LogContains("before_init_marker_3c0d"));
    // The hand-over comes with Init; the earlier failure left nothing in the buffer to relay.
    ASSERT_TRUE(raw()->Init(static_cast<IAddInDefBase*>(&services())));
    // A request that succeeds after Init would bring out an error text still waiting from before,
    // so the two checks that follow come after it.
    EXPECT_EQ(Eval("40+2").value.i4(), 42);
    EXPECT_TRUE(RelayedErrors(services()).empty());
    EXPECT_TRUE(PythonErrorText(services()).empty());
}

}  // namespace
