import './styles/index.css';
import { start } from './startup';

start(document.getElementById('root')!);
