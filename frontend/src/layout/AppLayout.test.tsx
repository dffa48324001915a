import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { renderApp, signedIn } from '../test/renderApp';

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});

const tab = (label: string) => screen.getByRole('link', { name: label });
const selected = (label: string) => within(tab(label)).getByText(label).className.includes('border-blue-500');
const page = () => document.querySelector('[data-page]')?.getAttribute('data-page');

async function renderSignedIn(initialPath?: string, user?: Record<string, unknown>) {
  signedIn(fake, user);
  const view = renderApp(initialPath ? { initialPath } : {});
  await screen.findByRole('navigation');
  return view;
}

describe('layout and navigation', () => {
  it.each([['/'], ['/somewhere/else'], ['/cut-moments']])('starts %s on Cut Moments', async (path) => {
    await renderSignedIn(path);
    await waitFor(() => expect(page()).toBe('cut-moments'));
    expect(selected('Cut Moments')).toBe(true);
    expect(selected('Convert & Migrate')).toBe(false);
  });

  it('switches tabs, showing only the page of the chosen one', async () => {
    await renderSignedIn();
    const user = userEvent.setup();
    await user.click(tab('Convert & Migrate'));
    expect(page()).toBe('convert');
    expect(document.querySelectorAll('[data-page]')).toHaveLength(1);
    expect(selected('Convert & Migrate')).toBe(true);
    expect(selected('Cut Moments')).toBe(false);
    const shown = document.querySelector('[data-page]');
    await user.click(tab('Convert & Migrate'));
    expect(document.querySelector('[data-page]')).toBe(shown);
  });

  it('shows the header with the small logo and the tabs in order', async () => {
    await renderSignedIn();
    const header = screen.getByRole('banner');
    const logo = within(header).getByAltText('Torvel logo');
    expect(logo.getAttribute('src')).toBe('/logo.png');
    expect(logo.getAttribute('width')).toBe('40');
    expect(within(header).getByRole('heading', { name: 'TORVEL' })).toBeTruthy();
    expect(screen.getAllByRole('link').map((link) => link.textContent)).toEqual(['Cut Moments', 'Convert & Migrate']);
  });

  it('opens and closes the avatar menu', async () => {
    await renderSignedIn();
    const user = userEvent.setup();
    const avatar = screen.getByRole('button', { name: 'Account' });
    await user.click(avatar);
    expect(screen.getByRole('menuitem', { name: 'Log Out' })).toBeTruthy();
    await user.click(avatar);
    expect(screen.queryByRole('menu')).toBeNull();
    await user.click(avatar);
    await user.click(screen.getByRole('menu'));
    expect(screen.queryByRole('menu')).not.toBeNull();
    await user.click(document.querySelector('[data-page]')!);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('shows the picture of the user, or the user icon without one', async () => {
    const view = await renderSignedIn('/', { profile_picture_url: 'https://img.test/me.png' });
    expect(screen.getByRole('button', { name: 'Account' }).querySelector('img')?.getAttribute('src')).toBe('https://img.test/me.png');
    view.unmount();
    fake = installFakeBridge();
    await renderSignedIn('/', { id: 'u' });
    const avatar = screen.getByRole('button', { name: 'Account' });
    expect(avatar.querySelector('img')).toBeNull();
    expect(avatar.querySelector('svg')).not.toBeNull();
  });

  it('logs out to the Sign In screen and back to the same tab after the next sign-in', async () => {
    await renderSignedIn();
    const user = userEvent.setup();
    await user.click(tab('Convert & Migrate'));
    await user.click(screen.getByRole('button', { name: 'Account' }));
    await user.click(screen.getByRole('menuitem', { name: 'Log Out' }));
    await screen.findByRole('button', { name: 'Sign In' });
    expect(fake.openedUrls).toEqual(['https://id.test/user_management/sessions/logout?session_id=session_1']);
    expect(fake.tokens.size).toBe(0);
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    await waitFor(() => expect(fake.openedUrls).toHaveLength(2));
    fake.emit('deep-link://new-url', ['torvel://auth?code=again']);
    await screen.findByRole('navigation');
    expect(page()).toBe('convert');
  });
});
