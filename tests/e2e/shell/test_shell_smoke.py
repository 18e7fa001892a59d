def test_page_loads_and_version(running):
    assert running.driver.title == "Quillbrook DRC"
    assert running.invoke("plugin:app|version") == ("ok", "1.1.0")
