"""The page's security policy: present on HTML answers only, inline script refused."""


def fetch_headers(running, url):
    return running.driver.execute_async_script("""
        const [url, done] = arguments;
        fetch(url).then((r) => done({status: r.status,
                                     csp: r.headers.get('content-security-policy'),
                                     type: r.headers.get('content-type')}),
                        (e) => done({error: String(e)}));
    """, url)


def test_html_answer_carries_the_policy(running):
    page = fetch_headers(running, "/index.html")
    assert page["status"] == 200
    assert page["type"].startswith("text/html")
    assert page["csp"].startswith("default-src 'self'; script-src 'self'")
    assert "media-src 'self' asset:" in page["csp"] and "'unsafe-inline'" in page["csp"]
    src = running.driver.execute_script(
        "return new URL(document.querySelector('script[src]').src).pathname")
    script = fetch_headers(running, src)
    assert script["status"] == 200 and "javascript" in script["type"]
    assert script["csp"] is None


def test_unknown_path_falls_back_to_the_start_page(running):
    page = fetch_headers(running, "/no-such-page")
    assert page["status"] == 200 and page["type"].startswith("text/html")


def test_inline_script_does_not_run_but_inline_style_applies(running):
    result = running.driver.execute_async_script("""
        const done = arguments[0];
        window.__inlineRan = false;
        let violation = null;
        document.addEventListener('securitypolicyviolation', (e) => { violation = e.violatedDirective; });
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.head.appendChild(s);
        const d = document.createElement('div');
        d.setAttribute('style', 'width: 123px');
        document.body.appendChild(d);
        setTimeout(() => done({ran: window.__inlineRan, violation,
                               width: getComputedStyle(d).width}), 300);
    """)
    assert result["ran"] is False
    assert result["violation"] is not None and result["violation"].startswith("script-src")
    assert result["width"] == "123px"


def test_foreign_style_sheet_is_not_loaded(running):
    result = running.driver.execute_async_script("""
        const done = arguments[0];
        const l = document.createElement('link');
        l.rel = 'stylesheet';
        l.href = 'https://fonts.example.com/css?family=Outfit';
        l.onload = () => done('loaded');
        l.onerror = () => done('refused');
        document.head.appendChild(l);
        setTimeout(() => done('refused'), 3000);
    """)
    assert result == "refused"
