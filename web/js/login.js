// The sign-in dialog: shown when the store says the broker asks for an account (or after
// signing out); what is entered goes to the store, the password no further than the
// connection, and the field is emptied at once.
import { el, setText } from './dom.js';

export class LoginView {
  constructor(store) {
    this.why = el('p', { class: 'login-why' });
    this.user = el('input', { type: 'text', name: 'username', autocomplete: 'username', required: true, 'aria-label': 'User name' });
    this.pass = el('input', { type: 'password', name: 'password', autocomplete: 'current-password', 'aria-label': 'Password' });
    const form = el(
      'form',
      {
        class: 'login',
        method: 'dialog',
        on: {
          submit: (ev) => {
            ev.preventDefault();
            const user = this.user.value.trim();
            const pass = this.pass.value;
            this.pass.value = '';
            this.root.close();
            store.login(user, pass);
          },
        },
      },
      el('h2', { text: 'Sign in to the broker' }),
      this.why,
      el('label', {}, 'User name', this.user),
      el('label', {}, 'Password', this.pass),
      el(
        'div',
        { class: 'actions' },
        el('button', { type: 'submit', class: 'primary', text: 'Sign in' }),
        el('button', {
          type: 'button',
          class: 'quiet',
          text: 'Without an account',
          on: {
            click: () => {
              this.pass.value = '';
              this.root.close();
              store.login('', '');
            },
          },
        }),
      ),
      el('p', { class: 'muted small', text: 'The password is kept by this page only while it is open.' }),
    );
    this.root = el('dialog', { class: 'login-dialog', on: { cancel: (ev) => ev.preventDefault() } }, form);
    store.on('auth', (why) => this.ask(why));
  }

  ask(why) {
    setText(this.why, why);
    if (!this.root.open) this.root.showModal();
    this.user.focus();
  }
}
