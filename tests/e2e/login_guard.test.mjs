// The log-in form's guards through lighttpd in Chromium: a log-in posted from another site is
// refused (its token is bound to a pre-session cookie the other site cannot send), and repeated
// wrong passwords for one login ID make a later attempt wait, told in words, while other
// log-ins from the same address go on.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser } from './lib/browser.mjs';
import { BASE, SKIP, demoLogins, sessionCookie, signIn } from './lib/tikora.mjs';

let browser;
before(async () => { if (!SKIP) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('a log-in form posted from another site is refused', { skip: SKIP }, async () => {
  const { user } = demoLogins();
  // The attacker takes a token and cookie pair of its own from the log-in page.
  const own = await fetch(`${BASE}/`);
  const token = /name="csrf_token" value="([0-9a-f]+)"/.exec(await own.text())?.[1];
  assert.ok(token);
  assert.match(own.headers.get('set-cookie') ?? '', new RegExp(`^TIKLOGIN=${token};.*HttpOnly; SameSite=Strict`));

  const page = await browser.context.newPage();
  await page.goto(`${BASE}/`);  // the victim's browser holds a pre-session cookie of its own
  await page.setContent(`<form method="post" action="${BASE}/tikoraweb">
      <input name="Page" value="Login"><input name="loginid" value="${user.login}">
      <input name="password" value="${user.password}"><input name="Action" value="Bill">
      <input name="csrf_token" value="${token}"><button>go</button></form>`);
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST'),
    page.locator('button').click(),
  ]);
  assert.equal(response.status(), 403);
  await assert.doesNotReject(page.getByText('This form has expired.').waitFor());
  assert.equal(await sessionCookie(browser.context), undefined);
  await page.close();
});

test('wrong passwords for one login ID make a later attempt wait', { skip: SKIP }, async () => {
  const page = await browser.context.newPage();
  await page.goto(`${BASE}/`);
  const ghost = { login: `nobody-${process.pid}`, password: 'guess' };
  // Past the free failures each failure doubles the wait (1 s, 2 s, 4 s, ...), so however long
  // an attempt takes on this machine, a wait soon outlasts it and the next attempt is braked;
  // every attempt before that one was checked.
  const attempts = [];
  let response;
  do {
    response = await signIn(page, ghost);
    attempts.push(response.status());
  } while (response.status() !== 429 && attempts.length < 16);
  assert.equal(response.status(), 429, `answers: ${attempts.join(' ')}`);
  assert.deepEqual(attempts.slice(0, -1), attempts.slice(0, -1).map(() => 200));
  await assert.doesNotReject(page.getByText(/Too many failed sign-ins\. Please wait \d+ seconds and try again\./).waitFor());

  // The brake is per login ID and address: a real user at the same address signs in.
  const { user } = demoLogins();
  const other = await launchBrowser();
  const fresh = await other.context.newPage();
  await fresh.goto(`${BASE}/`);
  assert.equal((await signIn(fresh, user)).status(), 200);
  assert.notEqual(await sessionCookie(other.context), undefined);
  await other.close();
  await page.close();
});
