// Mounts the page into the empty body of index.html.
import { mount } from 'svelte';
import './styles/global.css';
import App from './App.svelte';

export default mount(App, { target: document.body });
